#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace wendro::ctl {

/// The pretty form a result is printed in: two-space indentation, keys in ascending byte order,
/// "{}" and "[]" for empty containers, followed by one newline.
std::string pretty_result(const nlohmann::json& result);

/// Writes all of `bytes` to `fd`, retrying after interrupted and partial writes.
base::Status write_all(int fd, std::string_view bytes);

}  // namespace wendro::ctl
