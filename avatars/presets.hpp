#pragma once

#include <cairo.h>

#include <array>
#include <string_view>

#include "avatars/palette.hpp"

namespace wendro::avatars {

/// The pictures the system draws itself, by index; the names are shown as tooltips.
inline constexpr std::array<std::string_view, 8> kPresetNames = {
    "Spark", "Sunset", "Mountains", "Ocean", "Night", "Planet", "Flower", "Bubbles"};

/// Fills the size x size square with a linear gradient from `from` at the top left to `to` at
/// the bottom right.
void paint_gradient(cairo_t* cr, Rgb from, Rgb to, double size);

/// Draws preset `index` (taken modulo 8) over the whole size x size square; the caller clips
/// it to a circle where it wants one. The drawing state is restored afterwards.
void draw_preset_avatar(cairo_t* cr, unsigned index, double size);

}  // namespace wendro::avatars
