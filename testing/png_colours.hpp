#pragma once

// For tests: whether a picture of the screen shows anything drawn, and what colour it has where.

#include <cstddef>
#include <optional>
#include <string>

namespace wendro::testing {

/// How many colours the PNG at `path` holds at every `step`-th pixel of every `step`-th row:
/// 0 when it is not a readable PNG, one or two for a blank picture, more when something was
/// really painted.
std::size_t png_colours(const std::string& path, int step);

struct Rgb {
  int r = 0, g = 0, b = 0;
};

/// The colour of the pixel in column `x`, row `y` of the PNG at `path`; a negative `x` or `y`
/// counts from the right or bottom edge (-1 is the last). None when the file is not a readable
/// PNG or the pixel lies outside it.
std::optional<Rgb> png_pixel(const std::string& path, int x, int y);

/// How many pixels of the PNG at `path` have exactly the colour `colour` (0 when it is not a
/// readable PNG): whether a control shows a colour the page was given.
std::size_t png_pixels_of(const std::string& path, Rgb colour);

/// The colour of the pixel in the middle of the PNG at `path` (column width / 2, row
/// height / 2), as `png_pixel` reads it.
std::optional<Rgb> png_centre_pixel(const std::string& path);

}  // namespace wendro::testing
