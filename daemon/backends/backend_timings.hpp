#pragma once

#include <chrono>

namespace wendro::daemon::backends {

/// Every wait and deadline of the backends, in one place so tests can shorten them. The daemon
/// itself never changes them; user-visible texts keep naming the real limits.
struct BackendTimings {
  std::chrono::milliseconds api_connect{20'000};
  std::chrono::milliseconds api_request{1'200'000};
  /// The length of one second of the waits between API attempts.
  std::chrono::milliseconds retry_second{1'000};
  std::chrono::milliseconds cli_deadline{1'200'000};
  std::chrono::milliseconds status_wait{30'000};
  std::chrono::milliseconds installer{600'000};
  std::chrono::milliseconds signin{900'000};
};

/// The process-wide timings; tests assign shortened ones before they start a round.
BackendTimings& backend_timings();

}  // namespace wendro::daemon::backends
