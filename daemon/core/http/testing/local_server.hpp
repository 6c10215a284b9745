#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/unique_fd.hpp"

namespace wendro::daemon::http::testing {

struct ReceivedHeader {
  std::string name;  // as sent
  std::string value;
};

/// A request as the server read it off the wire.
struct ReceivedRequest {
  std::string method;
  std::string target;                   // the request target: "/path?query"
  std::vector<ReceivedHeader> headers;  // in the order sent
  std::string body;

  /// The last value of a header, the name compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

/// One accepted connection, handed to the handler to write a scripted reply.
class Connection {
 public:
  Connection(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}
  /// Writes raw bytes; false once the peer has gone.
  bool send(std::string_view bytes);
  /// Waits, ending early when the server stops.
  void pause(std::chrono::milliseconds delay);

 private:
  int fd_;
  const std::atomic<bool>& stopping_;
};

using Handler = std::function<void(const ReceivedRequest&, Connection&)>;

/// An HTTP/1.1 server on 127.0.0.1 and an ephemeral port, one thread per connection; each
/// connection carries one request, answered by the handler, and is closed after it.
class LocalServer {
 public:
  explicit LocalServer(Handler handler);
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  std::uint16_t port() const { return port_; }
  /// "http://{host}:{port}{path}".
  std::string url(std::string_view host, std::string_view path) const;
  std::vector<ReceivedRequest> requests() const;

 private:
  void accept_loop();
  void serve(base::UniqueFd fd);

  Handler handler_;
  base::UniqueFd listener_;
  base::UniqueFd wake_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<ReceivedRequest> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

/// A whole response: status line, the headers given, then Content-Length and
/// "Connection: close", then the body.
std::string response(int status, const std::vector<ReceivedHeader>& headers, std::string_view body);

}  // namespace wendro::daemon::http::testing
