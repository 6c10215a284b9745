#pragma once

// What the memory tests of the real daemon share: the request line they send, the daemon's
// figures from /proc and a raw connection they can make non-blocking.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "base/file_io.hpp"

namespace wendro::daemon::testing {

/// A figure of /proc/PID/status ("VmRSS", "VmHWM") in KiB, or -1.
inline long status_kib(pid_t pid, const std::string& field) {
  auto text = base::read_file("/proc/" + std::to_string(pid) + "/status");
  if (!text) return -1;
  size_t at = text->find(field + ":");
  if (at == std::string::npos) return -1;
  return std::atol(text->c_str() + at + field.size() + 1);
}

inline std::string request(const std::string& method, const nlohmann::json& params = nullptr,
                           const nlohmann::json& id = 1) {
  nlohmann::json r = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
  if (!params.is_null()) r["params"] = params;
  return r.dump();
}

/// A connected Unix socket descriptor, or -1.
inline int connect_to(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace wendro::daemon::testing
