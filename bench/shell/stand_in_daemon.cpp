/*
 * Answers start-up requests on a Unix socket and pushes made-up job events down the connections
 * that subscribed. One thread accepts connections in turn, reads a request line from each and
 * replies; a subscriber's connection then moves to a shared list, while the others close. The
 * caller's thread writes to that list or empties it, so a mutex guards it.
 */
#include "bench/shell/stand_in_daemon.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace wendro::bench {
namespace {

// The id cycles through 1 to 5 while the elapsed time grows with n, so successive events differ: n
// = 7 gives id 3 and 107 ms.
std::string job_object(int n) {
  return R"({"elapsed_ms":)" + std::to_string(100 + n) + R"(,"id":)" + std::to_string(n % 5 + 1) +
         R"(,"state":"running"})";
}

std::string reply(const std::string& line) {
  // The id goes back as it came: the request's "id" value up to the next comma or brace.
  std::string id = "null";
  const auto at = line.find("\"id\":");
  if (at != std::string::npos) {
    // In {"id":7,"x":0} the key is at 1 and the comma at 7, so the value has 7 - 1 - 5 = 1
    // character. With no comma or brace, substr stops at the line's end.
    const auto end = line.find_first_of(",}", at + 5);
    id = line.substr(at + 5, end - at - 5);
  }
  std::string result = "null";
  if (line.find("\"apps.list\"") != std::string::npos) result = "[]";
  if (line.find("\"settings.get\"") != std::string::npos) {
    result =
        R"({"settings":{"lock_after_minutes":0,"screen_off_after_minutes":0,"do_not_disturb":false}})";
  }
  if (line.find("\"events.subscribe\"") != std::string::npos) result = "true";
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":)" + result + "}\n";
}

bool send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

StandInDaemon::StandInDaemon(const std::string& path) {
  listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_.get(), 16) != 0) {
    std::perror("shell_bench: daemon socket");
    std::exit(1);
  }
  thread_ = std::thread([this] { serve(); });
}

// The join keeps the socket, mutex and list alive until the thread has left its loop, which tests
// the flag only between connections.
StandInDaemon::~StandInDaemon() {
  stop_ = true;
  thread_.join();
}

void StandInDaemon::serve() {
  while (!stop_) {
    pollfd fd{listener_.get(), POLLIN, 0};
    if (::poll(&fd, 1, 100) <= 0) continue;
    base::UniqueFd conn(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (conn.get() < 0) continue;
    // One request line a connection; a shell that is being killed may never finish it.
    std::string line;
    char c = 0;
    pollfd in{conn.get(), POLLIN, 0};
    while (line.size() < 65536 && ::poll(&in, 1, 2000) > 0 && ::read(conn.get(), &c, 1) == 1 &&
           c != '\n') {
      line += c;
    }
    (void)send_all(conn.get(), reply(line));
    // Joins the list only after the reply has gone out, so that no event from the other thread can
    // come before it.
    if (line.find("\"events.subscribe\"") != std::string::npos) {
      std::lock_guard<std::mutex> lock(mutex_);
      streams_.push_back(std::move(conn));
    }
  }
}

int StandInDaemon::send_job_events(int first, int count) {
  std::string lines;
  for (int n = first; n < first + count; ++n) {
    lines += R"({"jsonrpc":"2.0","method":"event","params":{"type":"job","job":)" + job_object(n) +
             "}}\n";
  }
  std::lock_guard<std::mutex> lock(mutex_);
  int streams = 0;
  for (const auto& conn : streams_) {
    // A stream that fails here is not counted but stays in the list until drop_streams.
    if (send_all(conn.get(), lines)) ++streams;
  }
  return streams;
}

void StandInDaemon::drop_streams() {
  std::lock_guard<std::mutex> lock(mutex_);
  streams_.clear();
}

std::string panel_pushes_for_job_event(int n) {
  return R"({"job":)" + job_object(n) +
         R"(,"type":"job"})"
         "\n" +
         R"({"active":5,"count":5,"done":0,"failed":0,"review":0,"type":"tasks"})"
         "\n";
}

}  // namespace wendro::bench
