#pragma once

#include <cstdint>

#include "daemon/backends/api_stream.hpp"
#include "daemon/backends/backend_config.hpp"
#include "daemon/backends/cancel_token.hpp"
#include "daemon/backends/model_types.hpp"

namespace wendro::daemon::backends {

/// Runs one model round on the backend in effect (the automatic choice made once, at the
/// start): the reply text goes to `sink` piece by piece, from the calling thread, and the
/// round ends with a `ModelReply` or a `ModelError`; it never fails otherwise. Blocking: run it
/// on a worker thread (the blocking pool). Setting `cancel` ends it soon with `Cancelled`,
/// closing its connection or killing its program. The caller records usage itself.
RoundOutcome run_model(const ModelRequest& request, std::uint64_t job_id, const Backend& backend,
                       const ProgressSink& sink, const CancelToken& cancel);

/// The API round: key, attempts, retries with their log line and waits.
RoundOutcome run_api_round(const ModelRequest& request, std::uint64_t job_id,
                           const ApiBackend& backend, const ProgressSink& sink,
                           const CancelToken& cancel);

/// Whether an attempt's error is worth another attempt (before counting retries).
bool api_error_retryable(const ApiError& error);

/// Seconds to wait before retry number `retries` (1 or 2): `retry-after`, else 2^retries,
/// never more than 60.
std::uint64_t api_retry_delay_seconds(const ApiError& error, unsigned retries);

}  // namespace wendro::daemon::backends
