#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace wendro::daemon::services {

/// Standard base64 (RFC 4648 alphabet) with canonical "=" padding and no white space; the
/// error says what is wrong and where.
base::Result<std::string> base64_decode(std::string_view text);

}  // namespace wendro::daemon::services
