#pragma once

#include <string>
#include <string_view>

namespace wendro::daemon::fetch {

/// The standard base64 form of `bytes` (the "+/" alphabet, "=" padding, no line breaks).
std::string base64_encode(std::string_view bytes);

}  // namespace wendro::daemon::fetch
