#pragma once

#include "base/result.hpp"

namespace wendro::ctl {

/// Subscribes to the daemon's events and writes each event object to `out` as one compact JSON
/// line, flushed as it comes, until the daemon closes the stream (success). The connection has
/// no time-out: the stream may stay silent for any length of time.
base::Status watch_events(int out);

}  // namespace wendro::ctl
