/*
 * Loads picture files and cuts them to a centred square, handing each pixbuf on in an owning
 * pointer.
 */
#include "avatars/picture.hpp"

#include <algorithm>

namespace wendro::avatars {

base::Result<PixbufPtr> load_picture(const std::string& path) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
  if (!pixbuf) {
    // The text is copied here because freeing the error also frees its message.
    std::string message = error ? error->message : "the picture can't be loaded";
    if (error) g_error_free(error);
    return base::Error(message);
  }
  return PixbufPtr(pixbuf);
}

PixbufPtr crop_scale(const GdkPixbuf* picture, int size) {
  if (!picture || size <= 0) return nullptr;
  auto* source = const_cast<GdkPixbuf*>(picture);
  int width = gdk_pixbuf_get_width(source), height = gdk_pixbuf_get_height(source);
  int side = std::min(width, height);
  if (side <= 0) return nullptr;
  // A 100 x 60 picture gives side 60 at (20, 0). The sub-pixbuf shares the source's pixels, and
  // the scaling below makes a separate pixbuf, so the result does not depend on the source.
  PixbufPtr square(
      gdk_pixbuf_new_subpixbuf(source, (width - side) / 2, (height - side) / 2, side, side));
  if (!square) return nullptr;
  return PixbufPtr(gdk_pixbuf_scale_simple(square.get(), size, size, GDK_INTERP_BILINEAR));
}

PixbufPtr load_avatar_picture(const std::string& path, int size) {
  auto picture = load_picture(path);
  // The loader's message is dropped here; callers that need it use load_picture.
  if (!picture) return nullptr;
  return crop_scale(picture->get(), size);
}

}  // namespace wendro::avatars
