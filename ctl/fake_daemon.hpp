#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.hpp"

namespace wendro::ctl::testing {

/// What the fake daemon does on one accepted connection.
struct Exchange {
  enum class Mode {
    kReply,   ///< reads the request line, writes `reply` (any bytes), then closes
    kSilent,  ///< reads the request line, then says nothing until the client goes away
    kVanish,  ///< reads the first bytes of the request, then stops reading while the client
              ///< still writes (send a request larger than the socket buffer)
  };
  Mode mode = Mode::kReply;
  std::string reply;
};

/// A daemon stand-in on a real Unix socket: one thread serves the connections in order, each by
/// the next exchange of the script (connections past the script are read and closed), and keeps
/// every request byte for byte.
class FakeDaemon {
 public:
  FakeDaemon(std::string socket_path, std::vector<Exchange> script);
  ~FakeDaemon();
  FakeDaemon(const FakeDaemon&) = delete;
  FakeDaemon& operator=(const FakeDaemon&) = delete;

  const std::string& path() const { return path_; }
  /// What each connection sent, in order: up to and including the first "\n", or everything
  /// until the client closed (for kVanish, what was read before closing).
  std::vector<std::string> requests() const;

 private:
  void serve();
  void serve_one(int fd, const Exchange& exchange);
  /// Reads until a line end, the client's close, or the stop signal; false on stop.
  bool read_request(int fd, std::string& into, std::size_t limit);

  std::string path_;
  std::vector<Exchange> script_;
  base::UniqueFd listener_;
  base::UniqueFd stop_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace wendro::ctl::testing
