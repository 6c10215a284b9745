#include "greeter/testsupport/fake_greetd.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace wendro::greeter::testsupport {
namespace {

/// Waits for `fd` to be readable; false on time-out or when the stop event fired. The wait is
/// bounded so a client that never writes cannot hold a test forever.
bool wait_readable(int fd, int stop_fd, int timeout_ms) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  int n = ::poll(fds, 2, timeout_ms);
  return n > 0 && (fds[1].revents == 0) && (fds[0].revents != 0);
}

bool read_exact(int fd, int stop_fd, char* into, std::size_t size) {
  while (size > 0) {
    if (!wait_readable(fd, stop_fd, 5000)) return false;
    ssize_t n = ::recv(fd, into, size, 0);
    if (n <= 0) return false;
    into += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

FakeGreetd::FakeGreetd(std::string socket_path) : path_(std::move(socket_path)) {
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
  ::unlink(path_.c_str());
  if (listen_fd_ < 0 ||
      ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 8) != 0) {
    throw std::runtime_error("fake greetd cannot listen on " + path_);
  }
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread([this] { serve(); });
}

FakeGreetd::~FakeGreetd() {
  std::uint64_t one = 1;
  (void)!::write(stop_fd_, &one, sizeof one);
  thread_.join();
  ::close(listen_fd_);
  ::close(stop_fd_);
  ::unlink(path_.c_str());
}

void FakeGreetd::script(std::vector<Step> steps) {
  std::lock_guard lock(mutex_);
  steps_ = std::move(steps);
  next_ = 0;
  requests_.clear();
  connections_ = 0;
}

std::vector<std::string> FakeGreetd::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int FakeGreetd::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

std::string FakeGreetd::frame(std::string_view body) {
  return frame_with_length(static_cast<std::uint32_t>(body.size()), body);
}

std::string FakeGreetd::frame_with_length(std::uint32_t length, std::string_view bytes) {
  std::string out(reinterpret_cast<const char*>(&length), sizeof length);
  out.append(bytes);
  return out;
}

void FakeGreetd::serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      std::lock_guard lock(mutex_);
      ++connections_;
    }
    serve_connection(fd);
    ::close(fd);
  }
}

void FakeGreetd::serve_connection(int fd) {
  for (;;) {
    std::uint32_t length = 0;
    if (!read_exact(fd, stop_fd_, reinterpret_cast<char*>(&length), sizeof length)) return;
    std::string body(length, '\0');
    if (!read_exact(fd, stop_fd_, body.data(), body.size())) return;
    Step step;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(body));
      if (next_ >= steps_.size()) return;  // script over: hang up
      step = steps_[next_++];
    }
    std::string_view out = step.bytes;
    while (!out.empty()) {
      ssize_t n = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      out.remove_prefix(static_cast<std::size_t>(n));
    }
    if (step.close) return;
  }
}

}  // namespace wendro::greeter::testsupport
