#pragma once

// For tests: whether a picture of the screen shows anything drawn.

#include <cstddef>
#include <string>

namespace wendro::testing {

/// How many colours the PNG at `path` holds at every `step`-th pixel of every `step`-th row:
/// 0 when it is not a readable PNG, one or two for a blank picture, more when something was
/// really painted.
std::size_t png_colours(const std::string& path, int step);

}  // namespace wendro::testing
