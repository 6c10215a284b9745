#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.hpp"

namespace wendro::ctl {

/// Reads a job or permission-request id: an unsigned 64-bit decimal with an optional leading
/// "+". Digits are taken left to right and the first fault decides the message: "cannot parse
/// integer from empty string", "invalid digit found in string" or "number too large to fit in
/// target type".
base::Result<std::uint64_t> parse_u64(std::string_view text);

}  // namespace wendro::ctl
