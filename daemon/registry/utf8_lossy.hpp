#pragma once

#include <string>
#include <string_view>

namespace wendro::daemon::registry {

/// `bytes` as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

/// Whether `bytes` is valid UTF-8.
bool is_utf8(std::string_view bytes);

}  // namespace wendro::daemon::registry
