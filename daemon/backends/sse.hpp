#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace wendro::daemon::backends {

/// Appends `bytes` to `buffer` and cuts every complete server-sent event out of it (ended by
/// "\n\n" or "\r\n\r\n", whichever comes first). Each event's data lines, joined, are parsed
/// as JSON; events without data or with unparsable data are skipped. The unfinished tail stays
/// in `buffer`.
std::vector<nlohmann::json> split_sse_events(std::string& buffer, std::string_view bytes);

/// The text of an event's "data:" lines (each without the prefix and one following space),
/// joined with "\n"; empty when it has none. `has_data` tells an empty data line from none.
std::string collect_sse_data_lines(std::string_view event, bool* has_data = nullptr);

}  // namespace wendro::daemon::backends
