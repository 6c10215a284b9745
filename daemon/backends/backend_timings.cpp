/*
 * Holds the process's single timings object, built on the first call.
 */
#include "daemon/backends/backend_timings.hpp"

namespace wendro::daemon::backends {

BackendTimings& backend_timings() {
  static BackendTimings timings;
  return timings;
}

}  // namespace wendro::daemon::backends
