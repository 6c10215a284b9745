/*
 * Carries one JSON-RPC call over a Unix stream socket. A call checks who owns the socket,
 * connects, sets its time limits, sends one line and reads one line back; the descriptor closes
 * when the call returns, on failure too. Apart from the request counter, calls share no state
 * here, so each stands on its own connection.
 */
#include "proto/daemon_client.hpp"

#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "proto/paths.hpp"
#include "proto/runtime_dir.hpp"

namespace wendro::proto {
namespace {

constexpr std::size_t kReadBufferSize = 8192;

base::Error os_error(int err) { return base::Error(os_error_text(err)); }

// Splits the limit into whole seconds and the rest in microseconds: 1500 ms becomes 1 s and
// 500,000 µs. A limit of zero means no time-out to the kernel.
base::Status set_timeout(int fd, int option, std::chrono::milliseconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) return os_error(errno);
  return {};
}

}  // namespace

std::uint64_t next_request_id() {
  // Relaxed order is enough: the addition is atomic, so no two callers get the same number, and no
  // other data is published through it.
  static std::atomic<std::uint64_t> counter{1};
  return counter.fetch_add(1, std::memory_order_relaxed);
}

std::string rpc_error_text(const RpcError& error) {
  return error.message + " (code " + std::to_string(error.code) + ")";
}

base::Result<base::UniqueFd> connect_to_daemon(const std::string& path) {
  // A socket file of another user is refused before connecting, and the listener's own
  // credentials after it, so a request (an API key, say) never reaches another user's process.
  WENDRO_TRY(check_socket_owner(path));
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return os_error(errno);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The >= keeps a byte for the terminating NUL, which the copy below includes. With Linux's
  // 108-byte sun_path the longest path that fits has 107 bytes.
  if (path.size() >= sizeof address.sun_path) return os_error(ENAMETOOLONG);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  while (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINTR) return os_error(errno);
  }
  WENDRO_TRY(check_socket_peer(fd.get(), path));
  return fd;
}

base::Status send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a daemon that went away mid-write must end the call with EPIPE, not
    // kill the caller with SIGPIPE.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    // A send may take only part of the bytes; the loop goes on with what is left.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// start_ is the first byte not yet handed out. Complete lines are served from the buffer first,
// and the socket is read only when no newline is left in it, so one read can feed several calls.
base::Result<std::optional<std::string>> LineReader::next_line() {
  for (;;) {
    const auto end = buffer_.find('\n', start_);
    if (end != std::string::npos) {
      std::string line = buffer_.substr(start_, end + 1 - start_);
      start_ = end + 1;
      return std::optional<std::string>(std::move(line));
    }
    // Text left without a newline is handed out once; after that start_ equals the size and the
    // result is an empty optional.
    if (eof_) {
      if (start_ == buffer_.size()) return std::optional<std::string>();
      std::string rest = buffer_.substr(start_);
      start_ = buffer_.size();
      return std::optional<std::string>(std::move(rest));
    }
    // Drop what was handed out before reading more, so the buffer holds one line at most.
    buffer_.erase(0, start_);
    start_ = 0;
    const std::size_t old_size = buffer_.size();
    buffer_.resize(old_size + kReadBufferSize);
    ssize_t n;
    do {
      n = ::read(fd_, buffer_.data() + old_size, kReadBufferSize);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      // Saved first, because the resize could change errno before it is turned into an error.
      const int err = errno;
      buffer_.resize(old_size);
      return os_error(err);
    }
    // Cuts the buffer back to the bytes that arrived, so the filler from the resize is never
    // searched for a newline.
    buffer_.resize(old_size + static_cast<std::size_t>(n));
    if (n == 0) eof_ = true;
  }
}

namespace {

// Shared by the function that writes the message and the one that recognises it, so the two cannot
// drift apart.
constexpr std::string_view kNotRunning = "wendrod is not running (";

}  // namespace

std::string daemon_not_running(const std::string& path) {
  return std::string(kNotRunning) + path + ")";
}

bool is_daemon_not_running(const base::Error& error) {
  return error.message().starts_with(kNotRunning);
}

base::Result<nlohmann::json> daemon_call(std::string_view method, const nlohmann::json& params,
                                         const CallTimeouts& timeouts) {
  const std::string path = socket_path();
  auto connected = connect_to_daemon(path);
  if (!connected) {
    return std::move(connected).error().context(daemon_not_running(path));
  }
  const base::UniqueFd fd = std::move(connected).value();
  // A read that outlasts its limit fails with EAGAIN, which the reader returns like other read
  // errors.
  WENDRO_TRY(set_timeout(fd.get(), SO_RCVTIMEO, timeouts.receive));
  WENDRO_TRY(set_timeout(fd.get(), SO_SNDTIMEO, timeouts.send));

  Request request;
  request.jsonrpc = "2.0";
  request.id = next_request_id();
  request.method = std::string(method);
  request.params = params;
  std::string line = write_request(request);
  line += '\n';
  WENDRO_TRY(send_all(fd.get(), line));

  LineReader reader(fd.get());
  WENDRO_TRY_ASSIGN(std::optional<std::string> reply_line, reader.next_line());
  if (!reply_line) return base::Error("wendrod closed the connection");

  auto reply = read_response(*reply_line);
  if (!reply) return std::move(reply).error().context("bad response from wendrod");
  // Checked before the result, so a reply that carries both is a failure.
  if (reply->error) {
    return base::Error(rpc_error_text(*reply->error)).context(std::string(method) + " failed");
  }
  return reply->result.value_or(nullptr);
}

}  // namespace wendro::proto
