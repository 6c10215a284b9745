#pragma once

#include <string>
#include <string_view>

namespace wendro::daemon::core {

/// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values beyond
/// U+10FFFF).
bool valid_utf8(std::string_view bytes);
/// The bytes with every ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace wendro::daemon::core
