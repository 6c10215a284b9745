#pragma once

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>
#include <string_view>

namespace wendro::avatars {

struct CairoSurfaceDestroy {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, CairoSurfaceDestroy>;

/// The picture as a cairo image surface (premultiplied ARGB), for painting it.
SurfacePtr pixbuf_surface(const GdkPixbuf* picture);

/// Draws a round avatar of size x size at the origin: the picture scaled by size over its
/// width (a width below 2 counts as 1) and clipped to the circle, or, without a picture, a disc
/// in the palette colour of the display name with its initial centred in white bold
/// "Noto Sans" at 0.46 of the size. The drawing state is restored afterwards.
void draw_user_avatar(cairo_t* cr, const GdkPixbuf* picture, std::string_view display_name,
                      int size);

}  // namespace wendro::avatars
