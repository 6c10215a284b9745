#include "apps/tests/fake_daemon.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace wendro::apps {

using nlohmann::json;

FakeDaemon::FakeDaemon(std::string path, Handler handler)
    : path_(std::move(path)), handler_(std::move(handler)) {
  listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
  if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_.get(), 16) != 0) {
    ADD_FAILURE() << "cannot listen on " << path_;
  }
  accept_thread_ = std::thread([this] { accept_loop(); });
}

FakeDaemon::~FakeDaemon() {
  ::shutdown(listener_.get(), SHUT_RDWR);
  accept_thread_.join();
  {
    std::lock_guard lock(mutex_);
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : readers_) t.join();
}

void FakeDaemon::send(int fd, const json& message) {
  std::string line = message.dump() + "\n";
  [[maybe_unused]] auto n = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
}

void FakeDaemon::reply(int fd, const json& request, const json& result) {
  send(fd, json{{"jsonrpc", "2.0"}, {"id", request["id"]}, {"result", result}});
}

void FakeDaemon::refuse(int fd, const json& request, int code, const std::string& message) {
  send(fd, json{{"jsonrpc", "2.0"},
                {"id", request["id"]},
                {"error", {{"code", code}, {"message", message}}}});
}

std::vector<json> FakeDaemon::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FakeDaemon::accept_loop() {
  while (true) {
    int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::lock_guard lock(mutex_);
    open_.insert(fd);
    readers_.emplace_back([this, fd] { read_loop(fd); });
  }
}

void FakeDaemon::read_loop(int fd) {
  base::UniqueFd owner(fd);
  std::string buffer;
  char chunk[4096];
  while (true) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    std::size_t nl;
    while ((nl = buffer.find('\n')) != std::string::npos) {
      json request = json::parse(buffer.substr(0, nl), nullptr, false);
      buffer.erase(0, nl + 1);
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      handler_(fd, request);
    }
  }
  std::lock_guard lock(mutex_);
  open_.erase(fd);
}

}  // namespace wendro::apps
