#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "proto/jsonrpc.hpp"
#include "proto/record_reader.hpp"

namespace wendro::proto {

/// How long one call may wait on the daemon. The daemon answers most calls at once; the limits
/// keep a hung daemon from holding the caller. Tests shorten them.
struct CallTimeouts {
  std::chrono::milliseconds receive{10'000};
  std::chrono::milliseconds send{5'000};
};

/// The process-wide request id: 1 for the first call of a process, one more for every call
/// after it, from any thread.
std::uint64_t next_request_id();

/// Connects a Unix stream socket to the daemon at `path`, refusing a socket file of another user
/// and a listener that runs as another user. Fails with the operating system's error, or with
/// one naming the other owner; callers report both as a daemon that is not running.
base::Result<base::UniqueFd> connect_to_daemon(const std::string& path);

/// The context every caller puts over a failed `connect_to_daemon`: "wendrod is not running
/// ({path})".
std::string daemon_not_running(const std::string& path);
/// Whether that context is `error`'s outermost message: there was no daemon to call at all.
bool is_daemon_not_running(const base::Error& error);

/// Writes all of `bytes` to a socket. A vanished peer ends it with the error, never SIGPIPE.
base::Status send_all(int fd, std::string_view bytes);

/// Reads a socket line by line through an 8192-byte buffer; a longer line is read whole.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  /// The next line with its "\n" (the last one may lack it); none at the end of the stream.
  base::Result<std::optional<std::string>> next_line();

 private:
  int fd_;
  std::string buffer_;
  std::size_t start_ = 0;
  bool eof_ = false;
};

/// The text form of a daemon's error: "{message} (code {code})".
std::string rpc_error_text(const RpcError& error);

/// One call: a fresh connection to `socket_path()`, one request line out (`params` left out
/// when null), one reply line in, closed again. Returns the result, null when the reply has
/// none. The errors name the failed step: "wendrod is not running ({path})" over the connect
/// error, the operating system's error for time-outs, writes and reads, "wendrod closed the
/// connection", "bad response from wendrod" over the parser's message, "{method} failed" over
/// the daemon's error.
/// The reply is read strictly enough that a confused daemon is noticed, loosely enough that any
/// correct one is understood: `jsonrpc` and `id` must be there (neither is compared), `error`
/// wins over `result` and counts as absent when null, a member given twice is refused, unknown
/// members are skipped, and only white space may follow the object.
base::Result<nlohmann::json> daemon_call(std::string_view method, const nlohmann::json& params,
                                         const CallTimeouts& timeouts = {});

/// `daemon_call` whose result is read as a T by the record readers (a record, a list of
/// strings, ...); a result of another shape becomes "unexpected {method} result" over the
/// reader's message.
template <class T>
base::Result<T> daemon_call_as(std::string_view method, const nlohmann::json& params,
                               const CallTimeouts& timeouts = {}) {
  WENDRO_TRY_ASSIGN(nlohmann::json result, daemon_call(method, params, timeouts));
  base::Result<T> converted = json_read::read_value<T>(result);
  if (!converted) {
    return std::move(converted).error().context("unexpected " + std::string(method) + " result");
  }
  return converted;
}

}  // namespace wendro::proto
