#pragma once

// The JSON-RPC 2.0 envelope that travels on the daemon's socket, one JSON text per line in each
// direction: requests, replies, event notifications, and the error codes every method uses.

#include <cassert>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/result.hpp"
#include "proto/json_structure.hpp"

namespace wendro::proto {

// Error codes of the daemon's replies.
inline constexpr std::int64_t kParseError = -32700;      ///< the line is not a readable request
inline constexpr std::int64_t kInvalidRequest = -32600;  ///< not JSON-RPC 2.0
inline constexpr std::int64_t kMethodNotFound = -32601;  ///< no such method
inline constexpr std::int64_t kInvalidParams = -32602;   ///< the parameters are wrong
inline constexpr std::int64_t kInternalError = -32603;   ///< an internal failure
inline constexpr std::int64_t kNoSuchApp = -32001;
inline constexpr std::int64_t kLaunchFailed = -32002;    ///< an app or window could not start
inline constexpr std::int64_t kForbiddenCaller = -32003; ///< the caller's class may not call it
inline constexpr std::int64_t kTooManyJobs = -32004;
inline constexpr std::int64_t kNoSuchJob = -32005;       ///< or nothing waits for this decision
inline constexpr std::int64_t kBadPath = -32006;         ///< missing, or the wrong kind of entry
inline constexpr std::int64_t kNotPermitted = -32007;
inline constexpr std::int64_t kPausedByUsage = -32008;
inline constexpr std::int64_t kAppStateForbids = -32009; ///< being changed, built in, native...

/// The error member of a reply.
struct RpcError {
  std::int64_t code = 0;
  std::string message;
  std::optional<nlohmann::json> data;  ///< left out of the line when absent

  bool operator==(const RpcError&) const = default;
};

/// A value of type T or an `RpcError`: what a handler (or a parameter reader) gives back.
/// Both convert implicitly, so a handler can `return json{...};` or `return rpc_error(...);`.
template <class T>
class [[nodiscard]] RpcExpected {
 public:
  RpcExpected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  RpcExpected(RpcError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(state_); }
  const T& value() const& { assert(ok()); return std::get<0>(state_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const RpcError& error() const& { assert(!ok()); return std::get<1>(state_); }
  RpcError&& error() && { assert(!ok()); return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, RpcError> state_;
};

/// The result of a method handler: the reply's `result` value or its error.
using RpcResult = RpcExpected<nlohmann::json>;

/// One request line. `params` is null when the line had none.
struct Request {
  std::string jsonrpc = "2.0";  ///< what a client sends; a read request holds what came
  std::optional<nlohmann::json> id;  ///< absent when the line had none or it was null
  std::string method;
  nlohmann::json params;
};

/// One reply: exactly one of `result` and `error` is set in what the daemon writes.
struct Response {
  std::string jsonrpc = "2.0";
  nlohmann::json id;  ///< null when the request could not be read
  std::optional<nlohmann::json> result;
  std::optional<RpcError> error;
};

Response response_ok(nlohmann::json id, nlohmann::json result);
Response response_err(nlohmann::json id, RpcError error);
/// The error with that code and message and no data.
RpcError rpc_error(std::int64_t code, std::string message);
/// -32603 with the error's outermost message alone: its causes are not shown to the client.
RpcError rpc_internal_error(const base::Error& error);
/// The text of an operating-system error as the clients see it: "{description} (os error {n})".
std::string os_error_text(int err);

/// What building a request line's value would cost (`built_cost` against `kMaxRequestCost`).
json_read::BuiltCost request_cost(std::string_view line);

/// Reads one request line (without its line end). The fault texts are the record faults with
/// " at line 1 column C" added: "missing field `method` at line 1 column 17". The caller answers
/// a fault with -32700 "parse error: {fault}". A line whose value would cost more than
/// `kMaxRequestCost` to build is refused before anything is built: "a value this large takes
/// more than {kMaxRequestCost in MB} to build at line 1 column C".
base::Result<Request> read_request(std::string_view line);
/// The same for a line whose cost was looked at already.
base::Result<Request> read_request(std::string_view line, const json_read::BuiltCost& cost);

/// Reads one reply line, as clients do: `jsonrpc` and `id` are required, `result` and `error`
/// optional (a `result` of null reads as absent, like a reply without one).
base::Result<Response> read_response(std::string_view line);

/// The reply as compact JSON without the line end: `jsonrpc`, `id`, then `result` or `error`
/// (`code`, `message`, `data`). Objects inside `id`, `result` and `data` come out with their keys
/// in ascending byte order. A reply that cannot be encoded (a text that is not UTF-8) gives the
/// empty text, which the daemon sends as an empty line.
std::string write_response(const Response& response);

/// The request as a client writes it, compact, without the line end: `jsonrpc`, `id` (left out
/// when absent), `method`, `params` (left out when null). Throws nothing; a text that is not
/// UTF-8 has its bad bytes replaced.
std::string write_request(const Request& request);

/// A notification line body, compact, without the line end:
/// {"jsonrpc":"2.0","method":"{method}","params":{params}} (params left out when null).
std::string write_notification(std::string_view method, const nlohmann::json& params);

/// A result whose compact JSON text is already written (a large query result, written straight
/// from its rows so that no generic value of it is ever built). The reply writer copies the text
/// as it stands. It travels as a binary value of a subtype of its own: nothing read from JSON
/// text is ever binary, so no client can make one.
nlohmann::json prewritten_json(std::vector<std::uint8_t> text);
/// The text of a `prewritten_json` value, or none for any other value.
std::optional<std::string_view> prewritten_text(const nlohmann::json& value);

/// Compact JSON of a generic value, as the reply writer writes it (keys in byte order, doubles
/// in their shortest form with a decimal point, non-finite doubles as null).
std::string compact_json(const nlohmann::json& value);

}  // namespace wendro::proto
