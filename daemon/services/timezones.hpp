#pragma once

// The system time zone through `timedatectl`, found on the daemon's PATH.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "proto/jsonrpc.hpp"

namespace wendro::daemon::services {

/// The program's standard output (invalid UTF-8 replaced); empty when it cannot start.
std::string run_timedatectl(const std::vector<std::string>& args);

/// {current, zones}.
nlohmann::json list_timezones();

/// Sets the zone when it is one of the listed ones; {current}.
proto::RpcResult set_timezone(const std::string& tz);

}  // namespace wendro::daemon::services
