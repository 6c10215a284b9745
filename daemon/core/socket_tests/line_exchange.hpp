#pragma once

// For the tests' own small programs (which link nothing of the tree): one JSON-RPC line to a
// Unix socket and the reply line back.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace wendro::daemon::testing {

/// A connection to the socket at `path`; -1 when there is none.
inline int connect_unix(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (fd < 0 || path.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

/// Writes `request` and a "\n", and reads one line back (without its "\n").
inline std::string exchange_line(int fd, const std::string& request) {
  std::string out = request + "\n";
  if (::write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) return "no write";
  std::string reply;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') reply.push_back(c);
  return reply;
}

/// One request on a fresh connection.
inline std::string call_once(const std::string& path, const std::string& request) {
  int fd = connect_unix(path);
  if (fd < 0) return "no connection";
  std::string reply = exchange_line(fd, request);
  ::close(fd);
  return reply;
}

}  // namespace wendro::daemon::testing
