#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "daemon/core/http/ip_address.hpp"
#include "daemon/core/http/url.hpp"

namespace wendro::daemon::http {

struct Header {
  std::string name;
  std::string value;
};

/// Turns a host (a domain, or an IP address written without brackets) into the addresses that
/// may be connected to. The connection is pinned to exactly these: the client never asks the
/// system resolver itself for such a request, and it refuses to open a socket to any other
/// address, so a name that changes its answer between the check and the connect gains nothing.
using Resolver = std::function<base::Result<std::vector<IpAddress>>(const std::string& host)>;

/// Asked before a redirect is followed, with the target and every URL requested so far by this
/// call (the first request's URL, then each followed target). True follows the redirect; false
/// makes the redirect response itself the final one.
using RedirectPolicy =
    std::function<bool(const Url& target, const std::vector<std::string>& requested)>;

/// The status line and headers of the final response.
struct ResponseHead {
  int status = 0;
  /// The URL this response answered, in its normal form (after the redirects followed).
  std::string url;
  /// In the order received; names in ASCII lower case, values with surrounding blanks removed.
  std::vector<Header> headers;

  /// The value of the last header of that (lower-case) name.
  std::optional<std::string> header(std::string_view name) const;
};

struct Request {
  std::string method = "GET";   // sent as given
  Url url;                      // http or https
  std::vector<Header> headers;  // sent in this order, names and values as given
  std::optional<std::string> body;
  std::string user_agent;  // empty: no User-Agent header

  /// Empty: the system resolver, through the client itself.
  Resolver resolver;
  /// Empty: redirects are never followed and a 3xx response is final.
  RedirectPolicy redirects;

  std::chrono::milliseconds connect_timeout{0};  // 0: the client's default
  std::chrono::milliseconds total_timeout{0};    // the whole exchange, body included; 0: none
  /// The body is refused as soon as it would grow past this many bytes.
  std::optional<std::uint64_t> max_body_bytes;

  /// Called once the final response's head is complete, before any body byte. False stops
  /// the exchange (`FailureKind::kAborted`).
  std::function<bool(const ResponseHead&)> on_head;
  /// Called with each piece of the body as it arrives. False stops the exchange.
  std::function<bool(std::string_view)> on_body;
  /// Polled while waiting (at least every 100 ms); true stops the exchange at once (cancel).
  std::function<bool()> should_stop;
};

enum class FailureKind {
  kInvalidRequest,  // refused before anything was sent (bad header, unsupported URL)
  kSend,            // no response head: resolve, connect, TLS, time-out, reset
  kRead,            // the head arrived, the body did not complete
  kTooLarge,        // the body would pass `max_body_bytes`
  kAborted,         // a callback or `should_stop` ended it
};

struct Failure {
  FailureKind kind;
  /// What went wrong ("Couldn't connect to server", "Timeout was reached", ...).
  std::string error;
  /// Its underlying cause, when there is one (the resolver's refusal, the connect detail).
  std::string cause;
  bool timed_out = false;
};

/// How one exchange ended: `head` is set when the final response's head arrived (and was passed
/// to `on_head`); `failure` is set when the exchange did not complete. Both are set when the
/// body failed after the head.
struct Outcome {
  std::optional<ResponseHead> head;
  std::optional<Failure> failure;
  bool ok() const { return !failure.has_value(); }
};

/// True for a header name that is an HTTP token and a value with no CR, LF or NUL.
bool valid_header_name(std::string_view name);
bool valid_header_value(std::string_view value);

/// Runs one request, following redirects only through `request.redirects`. Blocking: run it on
/// a worker thread. No proxy, no cookies, no connection reuse between calls.
Outcome perform(const Request& request);

}  // namespace wendro::daemon::http
