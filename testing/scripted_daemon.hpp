#pragma once

// For tests: a daemon stand-in on a real Unix socket whose answers the test scripts. It keeps
// every request line, each recorded before its answer goes out, so a caller that has its reply
// may look at the record at once.
//
// Three ways to script it: a handler that sees every request line and answers through the
// connection; an answer per connection (one line in, the answer out, closed); or a fixed list
// of exchanges, one per connection, for clients whose failures are under test (a reply that
// never comes, a daemon that stops reading), with every request kept byte for byte.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/unique_fd.hpp"

namespace wendro::testing {

class ScriptedDaemon {
 public:
  /// One accepted connection. It lives as long as the daemon, so a test may keep a reference
  /// and push to it later; once the peer or the daemon closed it, sends do nothing.
  class Connection {
   public:
    explicit Connection(int fd, int index) : fd_(fd), index_(index) {}

    /// The socket while the connection is open (-1 after): for writers that take a bare fd.
    int fd() const;
    /// Its number, in the order the connections were accepted, from 0.
    int index() const { return index_; }

    /// Writes `bytes` whole (any number of lines); false when the connection is gone.
    bool write(std::string_view bytes);
    /// Writes `message` as one line.
    bool send(const nlohmann::json& message);
    bool reply(const nlohmann::json& request, const nlohmann::json& result);
    bool refuse(const nlohmann::json& request, int code, const std::string& message);
    /// Pushes an event ("method":"event") with `params`.
    bool event(const nlohmann::json& params);

    /// Ends the connection for the peer; its later lines are not read.
    void close();
    bool closed() const;

   private:
    friend class ScriptedDaemon;
    /// Drops the socket: from the reader only, once it has stopped reading.
    void release();

    std::mutex write_mutex_;    ///< held by a writer, and by `release`
    mutable std::mutex mutex_;  ///< guards `closed_` and `fd_`
    base::UniqueFd fd_;
    bool closed_ = false;
    const int index_;
  };

  /// Called on the connection's own thread for each request line, parsed (a line that is not
  /// JSON arrives as a discarded value). It answers through the connection, or not at all.
  /// A script that throws ends only its own connection, with a line on stderr.
  using Handler = std::function<void(Connection&, const nlohmann::json& request)>;
  /// Gives the whole answer (any number of lines) to a connection's request line.
  using Answer = std::function<std::string(const std::string& line)>;

  struct Received {
    int connection;    ///< the connection's index
    std::string line;  ///< without its line end
  };

  /// What the daemon does on one connection of a script.
  struct Exchange {
    enum class Mode {
      kReply,   ///< reads the request line, writes `reply` (any bytes), then closes
      kHold,    ///< reads the request line, writes `reply`, then keeps the connection until
                ///< the client closes it: with no reply, a daemon that never answers; with a
                ///< reply cut short, one whose stream does not end either
      kVanish,  ///< reads the first bytes of the request, then stops reading while the client
                ///< still writes (send more than the socket buffer holds): its writes fail
    };
    Mode mode = Mode::kReply;
    std::string reply;
  };

  /// Listens on `path` and hands every request line of every connection to `handler`.
  /// Throws std::runtime_error when it cannot listen.
  ScriptedDaemon(std::string path, Handler handler);
  /// Listens on `path` and serves each connection by one request line: writes what `answer`
  /// gives for it, then closes the connection (after `linger` when it subscribed to events).
  ScriptedDaemon(std::string path, Answer answer);
  /// Listens on `path` and serves connection number N by `script[N]`; connections past the
  /// script are read up to their request line and closed with no answer.
  ScriptedDaemon(std::string path, std::vector<Exchange> script);
  ~ScriptedDaemon();
  ScriptedDaemon(const ScriptedDaemon&) = delete;
  ScriptedDaemon& operator=(const ScriptedDaemon&) = delete;

  const std::string& path() const { return path_; }

  /// With an `Answer`: keeps event streams open this long after their answer.
  void linger(std::chrono::milliseconds time);

  /// Every request line so far, in arrival order.
  std::vector<std::string> requests() const;
  /// The same, parsed (discarded values for lines that are not JSON).
  std::vector<nlohmann::json> parsed_requests() const;
  /// The same, with the connection each came on.
  std::vector<Received> received() const;
  /// With a script: what each connection sent before the daemon acted on it, byte for byte, in
  /// the order of the connections. That is everything read until a line end came (the line end
  /// and whatever came in the same read included), or all the client sent before it closed; for
  /// kVanish, what was read before the daemon stopped reading.
  std::vector<std::string> raw_requests() const;
  /// Waits until `done` holds for what was received, or `timeout` passed; false on timeout.
  /// `done` runs under the daemon's lock: it must not call back into the daemon.
  bool wait_for(const std::function<bool(const std::vector<Received>&)>& done,
                std::chrono::milliseconds timeout) const;

  /// Closes the connection numbered `index`, if there is one.
  void close_connection(int index);

  /// Writes `bytes` whole to a bare socket; false when it could not.
  static bool write_all(int fd, std::string_view bytes);
  /// The JSON-RPC lines a daemon writes, each ending in "\n".
  static std::string reply_line(const nlohmann::json& request, const nlohmann::json& result);
  static std::string error_line(const nlohmann::json& request, int code,
                                const std::string& message);
  static std::string event_line(const nlohmann::json& params);

 private:
  void start();
  void accept_loop();
  void read_loop(Connection& connection);
  void answer_once(Connection& connection, const std::string& line);
  void serve_exchange(Connection& connection);
  /// Sleeps for `time` or until the daemon is being dropped, whichever comes first.
  void pause(std::chrono::milliseconds time);

  std::string path_;
  Handler handler_;
  Answer answer_;
  std::vector<Exchange> script_;
  bool scripted_ = false;
  base::UniqueFd listener_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::chrono::milliseconds linger_{0};
  std::vector<Received> received_;
  std::vector<Received> raw_;  ///< with a script: each connection's bytes, as they were served
  std::vector<std::unique_ptr<Connection>> connections_;
  std::vector<std::thread> readers_;
  std::thread acceptor_;
};

}  // namespace wendro::testing
