#include "testing/scripted_daemon.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>

namespace wendro::testing {

using nlohmann::json;

int ScriptedDaemon::Connection::fd() const {
  std::lock_guard lock(mutex_);
  return closed_ ? -1 : fd_.get();
}

bool ScriptedDaemon::Connection::write(std::string_view bytes) {
  // One writer at a time: a test pushing an event must not cut into a reply being written.
  std::lock_guard writing(write_mutex_);
  int fd;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    fd = fd_.get();
  }
  // Without the state lock: a write stuck on a peer that does not read is ended by `close`.
  return write_all(fd, bytes);
}

bool ScriptedDaemon::Connection::send(const json& message) { return write(message.dump() + "\n"); }

bool ScriptedDaemon::Connection::reply(const json& request, const json& result) {
  return write(reply_line(request, result));
}

bool ScriptedDaemon::Connection::refuse(const json& request, int code, const std::string& message) {
  return write(error_line(request, code, message));
}

bool ScriptedDaemon::Connection::event(const json& params) { return write(event_line(params)); }

void ScriptedDaemon::Connection::close() {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  closed_ = true;
  // Shut down rather than closed: the reader may be blocked on the socket, and the number must
  // not be handed to another file while it is.
  ::shutdown(fd_.get(), SHUT_RDWR);
}

bool ScriptedDaemon::Connection::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void ScriptedDaemon::Connection::release() {
  // After any write under way: the number must not be reused while a writer still holds it.
  std::lock_guard writing(write_mutex_);
  std::lock_guard lock(mutex_);
  closed_ = true;
  fd_.reset();
}

// A throw from `start` must leave no destructor to run: it would unlink a socket that another
// daemon may own. So these constructors do not delegate.
ScriptedDaemon::ScriptedDaemon(std::string path, Handler handler)
    : path_(std::move(path)), handler_(std::move(handler)) {
  start();
}

ScriptedDaemon::ScriptedDaemon(std::string path, Answer answer)
    : path_(std::move(path)), answer_(std::move(answer)) {
  start();
}

ScriptedDaemon::ScriptedDaemon(std::string path, std::vector<Exchange> script)
    : path_(std::move(path)), script_(std::move(script)), scripted_(true) {
  start();
}

void ScriptedDaemon::start() {
  sockaddr_un address{};
  if (path_.size() >= sizeof address.sun_path) {
    throw std::runtime_error("scripted daemon: socket path too long: " + path_);
  }
  listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
  if (!listener_ ||
      ::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("scripted daemon: cannot bind " + path_ + ": " + std::strerror(errno));
  }
  if (::listen(listener_.get(), 16) != 0) {
    const int err = errno;
    ::unlink(path_.c_str());  // made by the bind above
    throw std::runtime_error("scripted daemon: cannot listen on " + path_ + ": " +
                             std::strerror(err));
  }
  acceptor_ = std::thread([this] { accept_loop(); });
}

ScriptedDaemon::~ScriptedDaemon() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // Shutting the listener down wakes the blocked accept.
  ::shutdown(listener_.get(), SHUT_RDWR);
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    for (auto& connection : connections_) connection->close();
  }
  for (std::thread& reader : readers_) reader.join();
  ::unlink(path_.c_str());
}

void ScriptedDaemon::linger(std::chrono::milliseconds time) {
  std::lock_guard lock(mutex_);
  linger_ = time;
}

std::vector<std::string> ScriptedDaemon::requests() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> lines;
  lines.reserve(received_.size());
  for (const Received& r : received_) lines.push_back(r.line);
  return lines;
}

std::vector<json> ScriptedDaemon::parsed_requests() const {
  std::vector<json> parsed;
  for (const std::string& line : requests()) parsed.push_back(json::parse(line, nullptr, false));
  return parsed;
}

std::vector<ScriptedDaemon::Received> ScriptedDaemon::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<std::string> ScriptedDaemon::raw_requests() const {
  std::vector<Received> raw;
  {
    std::lock_guard lock(mutex_);
    raw = raw_;
  }
  // Each connection is served on its own thread, so records may land out of turn.
  std::stable_sort(raw.begin(), raw.end(),
                   [](const Received& a, const Received& b) { return a.connection < b.connection; });
  std::vector<std::string> bytes;
  bytes.reserve(raw.size());
  for (Received& r : raw) bytes.push_back(std::move(r.line));
  return bytes;
}

bool ScriptedDaemon::wait_for(const std::function<bool(const std::vector<Received>&)>& done,
                              std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return done(received_); });
}

void ScriptedDaemon::close_connection(int index) {
  std::lock_guard lock(mutex_);
  for (auto& connection : connections_) {
    if (connection->index() == index) connection->close();
  }
}

bool ScriptedDaemon::write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string ScriptedDaemon::reply_line(const json& request, const json& result) {
  return json{{"jsonrpc", "2.0"}, {"id", request["id"]}, {"result", result}}.dump() + "\n";
}

std::string ScriptedDaemon::error_line(const json& request, int code, const std::string& message) {
  return json{{"jsonrpc", "2.0"},
              {"id", request["id"]},
              {"error", {{"code", code}, {"message", message}}}}
             .dump() +
         "\n";
}

std::string ScriptedDaemon::event_line(const json& params) {
  return json{{"jsonrpc", "2.0"}, {"method", "event"}, {"params", params}}.dump() + "\n";
}

void ScriptedDaemon::accept_loop() {
  int index = 0;
  while (true) {
    const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::lock_guard lock(mutex_);
    connections_.push_back(std::make_unique<Connection>(fd, index++));
    // Each connection on its own thread: an event stream stays open while calls go on.
    Connection& connection = *connections_.back();
    readers_.emplace_back([this, &connection] { read_loop(connection); });
  }
}

void ScriptedDaemon::read_loop(Connection& connection) {
  if (scripted_) {
    serve_exchange(connection);
    connection.release();
    return;
  }
  // Only this thread closes the socket, so it stays valid for the reads below.
  const int fd = connection.fd_.get();
  std::string buffer;
  char chunk[4096];
  while (!connection.closed()) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    std::size_t end;
    while (!connection.closed() && (end = buffer.find('\n')) != std::string::npos) {
      std::string line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      // Recorded before the answer goes out: a caller that has its reply may look at once.
      {
        std::lock_guard lock(mutex_);
        received_.push_back({connection.index(), line});
      }
      changed_.notify_all();
      try {
        if (answer_) {
          answer_once(connection, line);
        } else {
          handler_(connection, json::parse(line, nullptr, false));
        }
      } catch (const std::exception& e) {
        // A throwing script must not take the whole test binary down from this thread.
        std::fprintf(stderr, "scripted daemon: the script failed on %s: %s\n", line.c_str(),
                     e.what());
        connection.close();
      }
    }
  }
  connection.release();
}

void ScriptedDaemon::answer_once(Connection& connection, const std::string& line) {
  connection.write(answer_(line));
  std::chrono::milliseconds linger;
  {
    std::lock_guard lock(mutex_);
    linger = linger_;
  }
  if (linger.count() > 0 && line.find("events.subscribe") != std::string::npos) pause(linger);
  connection.close();
}

void ScriptedDaemon::serve_exchange(Connection& connection) {
  // Enough to have seen the start of the request, well short of what the socket buffers.
  constexpr std::size_t kVanishAfter = 64;
  const auto index = static_cast<std::size_t>(connection.index());
  const Exchange exchange = index < script_.size() ? script_[index] : Exchange{};
  const std::size_t limit =
      exchange.mode == Exchange::Mode::kVanish ? kVanishAfter : std::string::npos;
  // Only this thread closes the socket, so it stays valid for the reads below.
  const int fd = connection.fd_.get();
  std::string request;
  char chunk[4096];
  while (!connection.closed() && request.find('\n') == std::string::npos &&
         request.size() < limit) {
    const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, limit - request.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    request.append(chunk, static_cast<std::size_t>(n));
  }
  {
    std::lock_guard lock(mutex_);
    if (const std::size_t end = request.find('\n'); end != std::string::npos) {
      received_.push_back({connection.index(), request.substr(0, end)});
    }
    raw_.push_back({connection.index(), request});
  }
  changed_.notify_all();
  switch (exchange.mode) {
    case Exchange::Mode::kReply:
      connection.write(exchange.reply);
      connection.close();
      return;
    case Exchange::Mode::kHold:
      connection.write(exchange.reply);
      // Until the client gives up and closes (or the daemon is dropped, which shuts it down).
      while (!connection.closed()) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
      }
      return;
    case Exchange::Mode::kVanish: {
      // Stop reading for good: the client's next write fails with EPIPE. The socket stays open
      // until the client is gone, so its write meets the shut-down side rather than a closed
      // peer. Polled for nothing: only the hang-up of either side (the client's close, or the
      // daemon's own shut-down when it is dropped) wakes it.
      ::shutdown(fd, SHUT_RD);
      pollfd hang_up{fd, 0, 0};
      while (!connection.closed() && ::poll(&hang_up, 1, -1) < 0 && errno == EINTR) {
      }
      return;
    }
  }
}

void ScriptedDaemon::pause(std::chrono::milliseconds time) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, time, [&] { return stopping_; });
}

}  // namespace wendro::testing
