/*
 * Opens Unix socket connections to wendrod and exchanges one JSON message per line over them. A
 * single call (frame_call, session_call) gets its own connection, closed when the call returns.
 * The long-lived link says hello on the caller's thread, then splits the socket into two
 * descriptors: a detached thread reads from one and sorts lines into replies and events for the
 * LinkChannel, while LinkWriter sends on the other. The hello must be complete before that thread
 * starts, because both read the same stream.
 */
#include "host/app/daemon_link.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/log.hpp"
#include "proto/paths.hpp"

namespace wendro::host::app {

namespace {

constexpr int kWriteTimeoutSeconds = 5;
constexpr int kHelloReadTimeoutSeconds = 5;
constexpr int kCallReadTimeoutSeconds = 10;
constexpr std::size_t kReadBuffer = 8192;

base::Error system_error(int err) {
  return base::Error(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
}

// Zero seconds means no limit. When a limit runs out, the blocked send or read fails with EAGAIN,
// which the loops here return as an error since they retry only EINTR.
base::Status set_timeout(int fd, int option, int seconds) {
  timeval tv{};
  tv.tv_sec = seconds;
  if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) return system_error(errno);
  return {};
}

base::Result<base::UniqueFd> connect_daemon() {
  std::string path = proto::socket_path();
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return system_error(errno).context("connecting to wendrod");
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The array must also hold the terminating zero that the memcpy below copies, so a path exactly
  // as long as the array is refused: with Linux's 108 bytes, 107 characters is the longest that
  // fits.
  if (path.size() >= sizeof addr.sun_path) {
    return base::Error("socket path too long: " + path).context("connecting to wendrod");
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return system_error(errno).context("connecting to wendrod");
  }
  return fd;
}

// MSG_NOSIGNAL: a daemon that went away must fail the write, not kill the window.
base::Status write_all(int fd, std::string_view data) {
  // A send may take only part of the text, so the sent bytes are cut from the front and the rest
  // goes round again.
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

/// Reads lines through a buffer; the line's end (and a carriage return before it) is dropped.
class LineReader {
 public:
  // Borrows the descriptor, which the caller must keep open. Bytes read past a returned line wait
  // in buffer_, out of reach of anyone else reading the same descriptor.
  explicit LineReader(int fd) : fd_(fd) {}
  /// A line; none at the end of the stream (a partial last line counts as the end).
  base::Result<std::optional<std::string>> next() {
    while (true) {
      // The search resumes where the last one stopped. With "abc" buffered, scanned_ is 3; once
      // "de\nf" is added the newline is found at 5, "abcde" is returned, and "f" stays with
      // scanned_ back at 0.
      auto nl = buffer_.find('\n', scanned_);
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        scanned_ = 0;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return std::optional<std::string>(std::move(line));
      }
      scanned_ = buffer_.size();
      char chunk[kReadBuffer];
      ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n < 0) {
        if (errno == EINTR) continue;
        return system_error(errno);
      }
      if (n == 0) return std::optional<std::string>();
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  std::string buffer_;
  // Length of the front part of buffer_ already known to hold no newline.
  std::size_t scanned_ = 0;
};

// The length of the sequence a lead byte starts; 0 for a byte that cannot lead one.
std::size_t utf8_sequence_length(unsigned char lead) {
  return lead < 0x80           ? 1
         : (lead >> 5) == 0x6  ? 2
         : (lead >> 4) == 0xE  ? 3
         : (lead >> 3) == 0x1E ? 4
                               : 0;
}

// Each lead byte must be followed by its full count of continuation bytes, whose top two bits are
// 10. Empty text passes.
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t len = utf8_sequence_length(static_cast<unsigned char>(text[i]));
    if (len == 0 || i + len > text.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) return false;
    }
    i += len;
  }
  return true;
}

// Invalid UTF-8 in the hello reply is replaced, as the reply is read as lossy text.
std::string lossy_utf8(std::string_view text) {
  if (valid_utf8(text)) return std::string(text);
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t len = utf8_sequence_length(static_cast<unsigned char>(text[i]));
    // A broken sequence costs one replacement character per byte, and the scan moves on by a
    // single byte so that good text after it survives: E2 82 78 becomes two replacements and then
    // "x".
    if (len != 0 && i + len <= text.size() && valid_utf8(text.substr(i, len))) {
      out.append(text.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

}  // namespace

base::Error refusal_error(const RpcError& error) {
  return base::Error("wendrod refused this host: " + rpc_error_text(error));
}

base::Status LinkWriter::write_line(std::string_view line) {
  // Held for the whole line, because write_all may need several sends and another caller's bytes
  // between them would spoil both lines.
  std::lock_guard lock(mutex_);
  return write_all(fd_.get(), line);
}

base::Result<HelloConnection> connect_with_hello(const std::string& token) {
  WENDRO_TRY_ASSIGN(auto fd, connect_daemon());
  // The send limit stays on the socket after the hello, so it also covers later writes through
  // LinkWriter.
  WENDRO_TRY(set_timeout(fd.get(), SO_SNDTIMEO, kWriteTimeoutSeconds));
  WENDRO_TRY(write_all(fd.get(), write_request(0, "host.hello", {{"token", token}}) + "\n"));
  WENDRO_TRY(set_timeout(fd.get(), SO_RCVTIMEO, kHelloReadTimeoutSeconds));
  // One byte at a time: what follows the reply's newline belongs to the reader thread.
  std::string line;
  while (true) {
    char c;
    ssize_t n = ::read(fd.get(), &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    if (n == 0) return base::Error("wendrod closed the connection");
    if (c == '\n') break;
    line.push_back(c);
  }
  // Lifts the read limit, since a quiet link is normal: a limit left in place would make the
  // reader thread's read fail and end the link.
  WENDRO_TRY(set_timeout(fd.get(), SO_RCVTIMEO, 0));
  auto reply = parse_response(lossy_utf8(line));
  if (!reply) return std::move(reply).error().context("bad hello reply");
  if (reply->error) return refusal_error(*reply->error);
  return HelloConnection{std::move(fd), reply->result.value_or(nlohmann::json())};
}

base::Result<HostLink> connect_host_link(const std::string& token) {
  WENDRO_TRY_ASSIGN(auto hello, connect_with_hello(token));
  // Reader and writer each own a descriptor for the same socket, so neither can close the other's.
  // The connection stays up until both are closed.
  base::UniqueFd read_fd(::fcntl(hello.fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!read_fd) return system_error(errno).context("opening the reading end of the link");
  auto channel = LinkChannel::create();
  if (channel->wake_fd() < 0) return system_error(errno).context("creating the link channel");
  // std::thread reports a failed start by throwing; it is turned into an ordinary error here, and
  // the descriptors close on return.
  try {
    std::thread reader([fd = std::move(read_fd), channel]() mutable {
      pthread_setname_np(pthread_self(), "wendrod-link");
      host_link_reader(std::move(fd), channel);
    });
    // Nobody joins the thread, so it owns all it uses: its descriptor and a share of the channel.
    reader.detach();
  } catch (const std::system_error& e) {
    return base::Error(e.what()).context("starting the wendrod-link thread");
  }
  return HostLink{std::move(hello.result), std::make_shared<LinkWriter>(std::move(hello.fd)),
                  channel};
}

void host_link_reader(base::UniqueFd fd, std::shared_ptr<LinkChannel> channel) {
  LineReader reader(fd.get());
  while (true) {
    auto line = reader.next();
    // A read error ends the link just as the end of the stream does, and so does invalid UTF-8. A
    // line that cannot be classified is only skipped.
    if (!line || !*line) break;
    if (!valid_utf8(**line)) break;
    auto message = classify_link_line(**line);
    if (!message) continue;
    bool sent = std::visit(
        [&](auto&& m) -> bool {
          using T = std::decay_t<decltype(m)>;
          if constexpr (std::is_same_v<T, Response>) {
            return channel->send(LinkReply{std::move(m)});
          } else {
            return channel->send(LinkEvent{std::move(m)});
          }
        },
        std::move(*message));
    if (!sent) break;
  }
  fd.reset();
  // Reached from every exit of the loop, so the receiver learns of the end whatever caused it.
  channel->close_sender();
}

base::Status send_link_call(LinkWriter& writer, std::uint64_t id, std::string_view method,
                            const nlohmann::json& params) {
  return writer.write_line(write_request(id, method, params) + "\n");
}

base::Result<nlohmann::json> call_on_stream(int fd, std::string_view method,
                                            const nlohmann::json& params) {
  WENDRO_TRY(set_timeout(fd, SO_RCVTIMEO, kCallReadTimeoutSeconds));
  WENDRO_TRY(write_all(fd, write_request(1, method, params) + "\n"));
  // Bytes buffered beyond the reply are lost with this reader, which suits callers that drop the
  // connection after one call.
  LineReader reader(fd);
  while (true) {
    WENDRO_TRY_ASSIGN(auto line, reader.next());
    if (!line) return base::Error("wendrod closed the connection");
    if (!valid_utf8(*line)) return base::Error("stream did not contain valid UTF-8");
    auto reply = parse_response(*line);
    if (!reply) continue;
    // Events and replies to other ids are passed over. The type test comes first because get would
    // throw on a text id.
    if (!reply->id.is_number_integer() || reply->id.get<std::int64_t>() != 1) continue;
    if (reply->error) return base::Error(rpc_error_text(*reply->error));
    return reply->result.value_or(nlohmann::json());
  }
}

base::Result<nlohmann::json> frame_call(std::string_view method, const nlohmann::json& params) {
  WENDRO_TRY_ASSIGN(auto fd, connect_daemon());
  WENDRO_TRY(set_timeout(fd.get(), SO_SNDTIMEO, kWriteTimeoutSeconds));
  return call_on_stream(fd.get(), method, params);
}

base::Result<nlohmann::json> session_call(const std::string& token, std::string_view method,
                                          const nlohmann::json& params) {
  // The hello used id 0 and left reads without a limit; call_on_stream uses id 1 and sets its own
  // limit.
  WENDRO_TRY_ASSIGN(auto hello, connect_with_hello(token));
  return call_on_stream(hello.fd.get(), method, params);
}

}  // namespace wendro::host::app
