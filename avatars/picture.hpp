#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib-object.h>

#include <memory>
#include <string>

#include "base/result.hpp"

namespace wendro::avatars {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, GObjectUnref>;

/// Loads a picture file in any format the loader knows. The error is the loader's message.
base::Result<PixbufPtr> load_picture(const std::string& path);

/// The centred square of the picture (side the smaller of width and height, corner at
/// ((w - side) / 2, (h - side) / 2) in whole pixels) scaled to size x size, bilinear.
/// None when scaling fails.
PixbufPtr crop_scale(const GdkPixbuf* picture, int size);

/// A user's picture ready to draw: the file loaded and cropped to size; none on any failure.
PixbufPtr load_avatar_picture(const std::string& path, int size);

}  // namespace wendro::avatars
