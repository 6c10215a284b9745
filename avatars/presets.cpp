/*
 * Draws the eight built-in avatars as vector shapes. draw_preset_avatar picks a function from a
 * table and wraps it in a save and restore, so the presets may change colour, line width and cap
 * freely. Each preset first paints its gradient and then lays shapes over it, with later shapes
 * covering earlier ones. Coordinates are fractions of the size, so a picture looks the same at any
 * scale.
 */
#include "avatars/presets.hpp"

#include <cmath>
#include <memory>

namespace wendro::avatars {
namespace {

void rgba(cairo_t* cr, double r, double g, double b, double a = 1.0) {
  cairo_set_source_rgba(cr, r, g, b, a);
}

void filled_circle(cairo_t* cr, double x, double y, double radius) {
  // Without a fresh path, the arc would be joined by a line to any point left over from before.
  cairo_new_path(cr);
  cairo_arc(cr, x, y, radius, 0, 2 * M_PI);
  cairo_fill(cr);
}

void spark(cairo_t* cr, double s) {
  paint_gradient(cr, {0.36, 0.22, 0.85}, {0.7, 0.45, 1.0}, s);
  const double c = 0.5 * s, r = 0.34 * s, k = 0.09 * s;
  rgba(cr, 1, 1, 1);
  cairo_new_path(cr);
  cairo_move_to(cr, c, c - r);                               // top
  // Both control points of each side coincide near the centre, which pulls the edge inwards into a
  // four-pointed star. At size 100 this side runs from (50, 16) to (84, 50) with both controls at
  // (59, 41).
  cairo_curve_to(cr, c + k, c - k, c + k, c - k, c + r, c);  // to the right
  cairo_curve_to(cr, c + k, c + k, c + k, c + k, c, c + r);  // to the bottom
  cairo_curve_to(cr, c - k, c + k, c - k, c + k, c - r, c);  // to the left
  cairo_curve_to(cr, c - k, c - k, c - k, c - k, c, c - r);  // back to the top
  cairo_close_path(cr);
  cairo_fill(cr);
}

void sunset(cairo_t* cr, double s) {
  paint_gradient(cr, {0.98, 0.55, 0.25}, {0.9, 0.3, 0.55}, s);
  rgba(cr, 1.0, 0.88, 0.45);
  cairo_new_path(cr);
  // With y pointing down, the angles from pi to 2 pi trace the upper half of the circle. Its flat
  // side lies at 0.62 of the size, exactly where the band below begins.
  cairo_arc(cr, 0.5 * s, 0.62 * s, 0.22 * s, M_PI, 2 * M_PI);
  cairo_fill(cr);
  rgba(cr, 0.35, 0.12, 0.4, 0.75);
  cairo_rectangle(cr, 0, 0.62 * s, s, 0.38 * s);
  cairo_fill(cr);
  rgba(cr, 1.0, 0.85, 0.5, 0.6);
  const double h = 0.025 * s;
  // Each row holds half the width and the top edge: at size 100 the first spans x 32 to 68 at y
  // 68. The rows narrow downwards.
  const double rows[3][2] = {{0.18, 0.68}, {0.135, 0.75}, {0.09, 0.82}};
  for (const auto& row : rows) {
    double half = row[0] * s, y = row[1] * s;
    cairo_rectangle(cr, 0.5 * s - half, y, 2 * half, h);
  }
  cairo_fill(cr);
}

void triangle(cairo_t* cr, double x0, double y0, double x1, double y1, double x2, double y2) {
  cairo_new_path(cr);
  cairo_move_to(cr, x0, y0);
  cairo_line_to(cr, x1, y1);
  cairo_line_to(cr, x2, y2);
  cairo_close_path(cr);
  cairo_fill(cr);
}

void mountains(cairo_t* cr, double s) {
  paint_gradient(cr, {0.55, 0.8, 1.0}, {0.85, 0.92, 1.0}, s);
  rgba(cr, 0.3, 0.42, 0.62);
  // The base corners lie outside the square, so the slopes run off its edges instead of ending in
  // view.
  triangle(cr, -0.1 * s, s, 0.35 * s, 0.35 * s, 0.8 * s, s);
  rgba(cr, 0.2, 0.3, 0.48);
  triangle(cr, 0.3 * s, s, 0.68 * s, 0.48 * s, 1.1 * s, s);
  rgba(cr, 1, 1, 1);
  // The snow cap shares the first mountain's peak. At size 100 it spans x 27 to 43 at y 47, just
  // inside the slopes there.
  triangle(cr, 0.35 * s, 0.35 * s, 0.27 * s, 0.47 * s, 0.43 * s, 0.47 * s);
}

void ocean(cairo_t* cr, double s) {
  paint_gradient(cr, {0.1, 0.55, 0.75}, {0.15, 0.8, 0.75}, s);
  rgba(cr, 1, 1, 1, 0.85);
  cairo_set_line_width(cr, 0.05 * s);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  for (double level : {0.38, 0.55, 0.72}) {
    const double y = level * s;
    cairo_new_path(cr);
    cairo_move_to(cr, 0.1 * s, y);
    for (int k = 0; k < 4; ++k) {
      const double x = 0.1 * s + 0.2 * s * k;
      // One control point above the line and one below make each segment a full wave. At size 100
      // the four segments start at x 10, 30, 50 and 70 and end at 90.
      cairo_curve_to(cr, x + 0.05 * s, y - 0.07 * s, x + 0.15 * s, y + 0.07 * s, x + 0.2 * s, y);
    }
    cairo_stroke(cr);
  }
}

void night(cairo_t* cr, double s) {
  paint_gradient(cr, {0.08, 0.1, 0.28}, {0.22, 0.16, 0.45}, s);
  rgba(cr, 1.0, 0.93, 0.65);
  filled_circle(cr, 0.45 * s, 0.5 * s, 0.24 * s);
  // This colour lies between the two gradient colours, so the second circle seems to cut a
  // crescent out of the moon. It has to be drawn after the moon.
  rgba(cr, 0.12, 0.12, 0.33);
  filled_circle(cr, 0.56 * s, 0.42 * s, 0.22 * s);
  rgba(cr, 1, 1, 1);
  filled_circle(cr, 0.75 * s, 0.25 * s, 0.025 * s);
  filled_circle(cr, 0.8 * s, 0.62 * s, 0.018 * s);
  filled_circle(cr, 0.3 * s, 0.2 * s, 0.015 * s);
}

void planet(cairo_t* cr, double s) {
  paint_gradient(cr, {0.15, 0.08, 0.3}, {0.35, 0.15, 0.45}, s);
  rgba(cr, 0.98, 0.7, 0.4);
  filled_circle(cr, 0.5 * s, 0.5 * s, 0.2 * s);
  // The ring is an ellipse: build the circle's path under a squashing transformation, then
  // stroke it with the transformation undone so the line keeps an even width.
  cairo_save(cr);
  cairo_new_path(cr);
  cairo_translate(cr, 0.5 * s, 0.5 * s);
  cairo_rotate(cr, -0.4);
  cairo_scale(cr, 1.0, 0.32);
  cairo_arc(cr, 0, 0, 0.33 * s, 0, 2 * M_PI);
  // The path is not part of the saved state, so the ellipse survives the restore. At size 100 its
  // half axes are 33 and 10.56.
  cairo_restore(cr);
  rgba(cr, 1.0, 0.85, 0.65, 0.9);
  cairo_set_line_width(cr, 0.04 * s);
  cairo_stroke(cr);
}

void flower(cairo_t* cr, double s) {
  paint_gradient(cr, {0.3, 0.7, 0.45}, {0.55, 0.85, 0.5}, s);
  rgba(cr, 1.0, 0.55, 0.7);
  for (int i = 0; i < 6; ++i) {
    const double theta = i * M_PI / 3;
    // At size 100 the petal centres are 17 apart with radius 13, so neighbours overlap. The petals
    // stop 4 short of the middle, and the disc drawn last covers that gap.
    filled_circle(cr, 0.5 * s + 0.17 * s * std::cos(theta), 0.5 * s + 0.17 * s * std::sin(theta),
                  0.13 * s);
  }
  rgba(cr, 1.0, 0.85, 0.3);
  filled_circle(cr, 0.5 * s, 0.5 * s, 0.1 * s);
}

void bubbles(cairo_t* cr, double s) {
  paint_gradient(cr, {0.95, 0.4, 0.6}, {0.6, 0.35, 0.95}, s);
  // Each row holds the opacity, the centre x and y, and the radius.
  const double bubbles[4][4] = {
      {0.55, 0.35, 0.4, 0.18}, {0.4, 0.65, 0.62, 0.22}, {0.7, 0.62, 0.28, 0.09},
      {0.6, 0.3, 0.72, 0.08}};
  for (const auto& b : bubbles) {
    rgba(cr, 1, 1, 1, b[0]);
    filled_circle(cr, b[1] * s, b[2] * s, b[3] * s);
  }
}

}  // namespace

void paint_gradient(cairo_t* cr, Rgb from, Rgb to, double size) {
  std::unique_ptr<cairo_pattern_t, decltype(&cairo_pattern_destroy)> gradient(
      cairo_pattern_create_linear(0, 0, size, size), cairo_pattern_destroy);
  cairo_pattern_add_color_stop_rgb(gradient.get(), 0, from.r, from.g, from.b);
  cairo_pattern_add_color_stop_rgb(gradient.get(), 1, to.r, to.g, to.b);
  // The context takes its own reference to the pattern, so the pointer here can release its own.
  // The paint fills the whole current clip, with the end colours carried on beyond the corners.
  cairo_set_source(cr, gradient.get());
  cairo_paint(cr);
}

void draw_preset_avatar(cairo_t* cr, unsigned index, double size) {
  using Preset = void (*)(cairo_t*, double);
  // The order has to match kPresetNames, or the tooltips would name the wrong pictures. Index 10
  // wraps to 2, the mountains.
  constexpr Preset kPresets[8] = {spark, sunset, mountains, ocean, night, planet, flower, bubbles};
  cairo_save(cr);
  kPresets[index % 8](cr, size);
  cairo_restore(cr);
}

}  // namespace wendro::avatars
