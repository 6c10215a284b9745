/*
 * Resolves the configured backend once, then hands the whole round to the matching runner. The API
 * runner reads the key and builds the body once, then repeats attempts until one finishes, is
 * cancelled or fails for good.
 */
#include "daemon/backends/model_round.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "daemon/backends/api_key.hpp"
#include "daemon/backends/backend_timings.hpp"
#include "daemon/backends/claude_run.hpp"
#include "daemon/backends/fake_backend.hpp"
#include "daemon/backends/messages_client.hpp"

namespace wendro::daemon::backends {
namespace {

// Counts repeats, not attempts: a round makes at most three requests.
constexpr unsigned kMaxRetries = 2;
constexpr std::uint64_t kMaxDelaySeconds = 60;

}  // namespace

bool api_error_retryable(const ApiError& error) {
  if (error.type == "api_error" || error.type == "overloaded_error" ||
      error.type == "connection") {
    return true;
  }
  // Without `retry_after` a rate limit falls to the status test below, so a 429 is not retried.
  if (error.type == "rate_limit_error" && error.retry_after) return true;
  return error.status && *error.status >= 500;
}

std::uint64_t api_retry_delay_seconds(const ApiError& error, unsigned retries) {
  // `retries` is already raised for the coming wait, so the waits are 2 s, then 4 s; a
  // `retry_after` of 300 is cut to 60.
  std::uint64_t delay = error.retry_after ? *error.retry_after : (std::uint64_t{1} << retries);
  return std::min(delay, kMaxDelaySeconds);
}

RoundOutcome run_api_round(const ModelRequest& request, std::uint64_t job_id,
                           const ApiBackend& backend, const ProgressSink& sink,
                           const CancelToken& cancel) {
  auto key = read_api_key(backend.dir);
  if (!key) return ModelError::no_api_key();
  const std::string body = build_messages_request(request).dump();
  const std::string url = api_base_url() + "/v1/messages";
  unsigned retries = 0;
  for (;;) {
    if (cancel.cancelled()) return ModelError::cancelled();
    AttemptResult attempt = messages_request(url, *key, request.model, body, sink, cancel);
    if (attempt.cancelled) return ModelError::cancelled();
    if (attempt.state) return finish_api_reply(request.model, *attempt.state);
    // Relies on `messages_request` setting `error` whenever it gives neither cancellation nor a
    // state.
    const ApiError& error = *attempt.error;
    // Pieces already sent to the sink can't be taken back, so another attempt after streamed text
    // would repeat the start of the reply.
    if (error.streamed || !api_error_retryable(error) || retries >= kMaxRetries) {
      return describe_api_error(error);
    }
    ++retries;
    std::uint64_t secs = api_retry_delay_seconds(error, retries);
    base::log_line("job " + std::to_string(job_id) + ": API " + error.type + " (" +
                   error.message + "); retrying in " + std::to_string(secs) + " s");
    // The wait itself listens to `cancel`, so a cancelled job does not sit out the delay.
    if (cancel.wait_for(backend_timings().retry_second * static_cast<long>(secs))) {
      return ModelError::cancelled();
    }
  }
}

RoundOutcome run_model(const ModelRequest& request, std::uint64_t job_id, const Backend& backend,
                       const ProgressSink& sink, const CancelToken& cancel) {
  ServingBackend serving = resolve_backend(backend);
  if (const auto* api = std::get_if<ApiBackend>(&serving)) {
    return run_api_round(request, job_id, *api, sink, cancel);
  }
  if (const auto* claude = std::get_if<ClaudeCodeBackend>(&serving)) {
    return run_claude_code(request, job_id, *claude, sink, cancel);
  }
  return fake_backend(request, job_id, sink, cancel);
}

}  // namespace wendro::daemon::backends
