#pragma once

// Standard base64 (the RFC 4648 "+/" alphabet, "=" padding, no line breaks), for the bytes that
// travel inside JSON: file reads and writes, fetched bodies, SQL blobs.

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace wendro::base {

std::string base64_encode(std::string_view bytes);

/// Decodes canonical padded base64 without white space; the error says what is wrong and where.
Result<std::string> base64_decode(std::string_view text);

}  // namespace wendro::base
