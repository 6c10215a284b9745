#include "testing/png_colours.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <memory>
#include <set>

namespace wendro::testing {

std::size_t png_colours(const std::string& path, int step) {
  std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)> pixbuf(
      gdk_pixbuf_new_from_file(path.c_str(), nullptr), &g_object_unref);
  if (!pixbuf || step <= 0) return 0;
  const int width = gdk_pixbuf_get_width(pixbuf.get());
  const int height = gdk_pixbuf_get_height(pixbuf.get());
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  const int channels = gdk_pixbuf_get_n_channels(pixbuf.get());
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
  std::set<std::uint32_t> colours;
  for (int y = 0; y < height; y += step) {
    for (int x = 0; x < width; x += step) {
      const guchar* p = pixels + static_cast<std::ptrdiff_t>(y) * stride + x * channels;
      colours.insert(static_cast<std::uint32_t>(p[0]) << 16 | p[1] << 8 | p[2]);
    }
  }
  return colours.size();
}

}  // namespace wendro::testing
