#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wendro::host {

/// Decodes standard Base64 with padding (RFC 4648); none when the text is not such Base64.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace wendro::host
