#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace wendro::greeter::testsupport {

/// A stand-in for greetd on a Unix socket: for every request it reads (4-byte host-order
/// length, then the body) it keeps the body and plays the next step of its script. Each new
/// connection goes on with the same script, as the greeter opens one per log-in attempt.
class FakeGreetd {
 public:
  struct Step {
    std::string bytes;   ///< written back as they are (use `frame` for a normal reply)
    bool close = false;  ///< close the connection after writing `bytes`
  };

  /// Listens on `socket_path` at once; the server thread runs until the object is dropped.
  explicit FakeGreetd(std::string socket_path);
  ~FakeGreetd();
  FakeGreetd(const FakeGreetd&) = delete;
  FakeGreetd& operator=(const FakeGreetd&) = delete;

  /// Replaces the script and forgets the requests seen so far.
  void script(std::vector<Step> steps);
  /// The bodies of the requests received so far, in order.
  std::vector<std::string> requests() const;
  int connections() const;
  const std::string& path() const { return path_; }

  /// A normal reply: the length of `body` in host byte order, then the body.
  static std::string frame(std::string_view body);
  /// A length field followed by arbitrary bytes (which may disagree with it).
  static std::string frame_with_length(std::uint32_t length, std::string_view bytes);
  /// Shorthands for the usual replies.
  static Step reply(std::string_view body) { return Step{frame(body), false}; }
  static Step hang_up() { return Step{"", true}; }

 private:
  void serve();
  void serve_connection(int fd);

  std::string path_;
  int listen_fd_ = -1;
  int stop_fd_ = -1;
  mutable std::mutex mutex_;
  std::vector<Step> steps_;
  std::size_t next_ = 0;
  std::vector<std::string> requests_;
  int connections_ = 0;
  std::thread thread_;
};

}  // namespace wendro::greeter::testsupport
