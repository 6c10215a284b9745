/*
 * Paints a user's round avatar on a cairo context, from a picture or, without one, from a coloured
 * disc with an initial. Both branches paint through the same circular clip. The picture is
 * converted to a cairo surface on each call, while the disc takes its colour and letter from the
 * palette functions.
 */
#include "avatars/draw_avatar.hpp"

#include <cmath>
#include <string>

#include "avatars/palette.hpp"

namespace wendro::avatars {

SurfacePtr pixbuf_surface(const GdkPixbuf* picture) {
  auto* pixbuf = const_cast<GdkPixbuf*>(picture);
  int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  int channels = gdk_pixbuf_get_n_channels(pixbuf);
  bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  int in_stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* in = gdk_pixbuf_read_pixels(pixbuf);
  SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  // An error surface goes back as it is, because it has no pixel data to write into.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return surface;
  cairo_surface_flush(surface.get());
  unsigned char* out = cairo_image_surface_get_data(surface.get());
  int out_stride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < height; ++y) {
    const guchar* src = in + static_cast<std::ptrdiff_t>(y) * in_stride;
    auto* dst = reinterpret_cast<std::uint32_t*>(out + static_cast<std::ptrdiff_t>(y) * out_stride);
    for (int x = 0; x < width; ++x, src += channels) {
      std::uint32_t a = alpha ? src[3] : 255;
      // Adding 127 rounds to the nearest value: colour 200 at alpha 128 gives (25600 + 127) / 255
      // = 100, and alpha 255 leaves a colour unchanged.
      auto premultiply = [a](std::uint32_t c) { return (c * a + 127) / 255; };
      dst[x] = (a << 24) | (premultiply(src[0]) << 16) | (premultiply(src[1]) << 8) |
               premultiply(src[2]);
    }
  }
  cairo_surface_mark_dirty(surface.get());
  return surface;
}

void draw_user_avatar(cairo_t* cr, const GdkPixbuf* picture, std::string_view display_name,
                      int size) {
  const double s = size;
  cairo_save(cr);
  // cairo_save does not cover the current path, so one left by the caller would otherwise become
  // part of the clip.
  cairo_new_path(cr);
  cairo_arc(cr, s / 2, s / 2, s / 2, 0, 2 * M_PI);
  cairo_clip(cr);
  if (picture) {
    int width = gdk_pixbuf_get_width(const_cast<GdkPixbuf*>(picture));
    double scale = s / (width < 2 ? 1.0 : static_cast<double>(width));
    // The scale comes before the source, because cairo fixes a source to the transformation in
    // force when it is set.
    cairo_scale(cr, scale, scale);
    SurfacePtr surface = pixbuf_surface(picture);
    cairo_set_source_surface(cr, surface.get(), 0, 0);
    cairo_paint(cr);
  } else {
    const Rgb& colour = kInitialPalette[initial_colour(display_name)];
    cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_select_font_face(cr, "Noto Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 0.46 * s);
    std::string initial = avatar_initial(display_name);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, initial.c_str(), &extents);
    if (cairo_status(cr) == CAIRO_STATUS_SUCCESS) {
      // The bearings shift the origin so that the ink is centred: at size 100, a width of 30 and
      // an x bearing of 2 put the origin at 33 and the ink from 35 to 65.
      cairo_move_to(cr, s / 2 - extents.width / 2 - extents.x_bearing,
                    s / 2 - extents.height / 2 - extents.y_bearing);
      cairo_show_text(cr, initial.c_str());
    }
  }
  cairo_restore(cr);
}

}  // namespace wendro::avatars
