#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace wendro::avatars {

/// A colour with red, green and blue from 0 to 1.
struct Rgb {
  double r, g, b;
};

/// The colours of the discs drawn behind a user's initial.
inline constexpr std::array<Rgb, 8> kInitialPalette = {{
    {0.55, 0.42, 1.0},
    {0.98, 0.45, 0.55},
    {0.2, 0.7, 0.95},
    {0.25, 0.78, 0.55},
    {0.98, 0.65, 0.25},
    {0.85, 0.4, 0.9},
    {0.35, 0.55, 0.95},
    {0.95, 0.35, 0.35},
}};

/// The palette index of a display name: h = 5381, then h = (h * 33) ^ byte over its UTF-8
/// bytes in 32-bit arithmetic, modulo 8. The same name always gets the same colour.
std::size_t initial_colour(std::string_view display_name);

/// The letter drawn for a name without a picture: its first letter or digit, in upper case
/// (which may be more than one character, as for "ß"); "?" when it has none.
std::string avatar_initial(std::string_view display_name);

}  // namespace wendro::avatars
