#pragma once

// The host patterns an app's manifest asks for in `permissions.network`.

#include <string>
#include <string_view>
#include <vector>

#include "proto/manifest.hpp"

namespace wendro::daemon::services {

/// A host name, or "*." and a host name: 1-253 bytes, at least one dot, not an IP address, every
/// label 1-63 letters, digits or "-".
bool valid_host_pattern(std::string_view text);

/// The manifest's network asks in their order, lower-cased, invalid ones dropped (duplicates
/// stay).
std::vector<std::string> normalize_hosts(const proto::Manifest& manifest);

/// The patterns as a log line shows them: ["a.com", "*.b.org"].
std::string quoted_list(const std::vector<std::string>& patterns);

}  // namespace wendro::daemon::services
