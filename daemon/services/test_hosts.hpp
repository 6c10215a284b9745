#pragma once

// Test builds only: host-table entries read from the file that WENDRO_TEST_HOST_TABLE names,
// so that tests over the socket can say `host.hello` for windows that were never started.

#include <optional>
#include <string>

#include "daemon/core/host_entry.hpp"

namespace wendro::daemon::services {

/// The entry for `token` in the test host table; always none outside test builds.
std::optional<core::HostEntry> test_host_entry(const std::string& token);

}  // namespace wendro::daemon::services
