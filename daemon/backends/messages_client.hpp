#pragma once

#include <optional>
#include <string>

#include "daemon/backends/api_stream.hpp"
#include "daemon/backends/cancel_token.hpp"
#include "daemon/backends/model_types.hpp"
#include "daemon/core/http/client.hpp"

namespace wendro::daemon::backends {

/// How one attempt ended: the finished stream state, an `ApiError`, or cancellation (the
/// connection is then already closed).
struct AttemptResult {
  std::optional<ApiStreamState> state;
  std::optional<ApiError> error;
  bool cancelled = false;
};

/// The error of an exchange that got no complete response.
ApiError transport_error(const http::Failure& failure);

/// One streamed POST of `body` to `url` (the base address with "/v1/messages"); text pieces go
/// to `sink` as their events are applied. Ends early, closing the connection, on `cancel`.
AttemptResult messages_request(const std::string& url, const std::string& api_key,
                               const std::string& model, const std::string& body,
                               const ProgressSink& sink, const CancelToken& cancel);

inline constexpr const char* kApiVersion = "2026-10-21";
inline constexpr const char* kFallbackBeta = "server-side-fallback-2026-07-01";
inline constexpr const char* kUserAgent = "WendroShell/0.1";

}  // namespace wendro::daemon::backends
