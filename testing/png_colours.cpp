/*
 * Loads a picture with gdk-pixbuf and answers questions about its colours from the raw pixel
 * bytes. Each public function loads the file anew and keeps nothing between calls; a file that
 * fails to load gives 0 or an empty optional. Single pixels go through `pixel_of`, which does the
 * bounds check, while `png_colours` walks the bytes itself.
 */
#include "testing/png_colours.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <memory>
#include <set>

namespace wendro::testing {
namespace {

using PixbufPtr = std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)>;

// The reason for a failure is dropped and the result is null, for which `unique_ptr` does not call
// its deleter.
PixbufPtr load_png(const std::string& path) {
  return PixbufPtr(gdk_pixbuf_new_from_file(path.c_str(), nullptr), &g_object_unref);
}

// `x` and `y` as given, or counted from the far edge when negative.
std::optional<Rgb> pixel_of(GdkPixbuf* pixbuf, int x, int y) {
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  // With a width of 40, -1 becomes 39 and -40 becomes 0, while -41 becomes -1 and is refused
  // below.
  if (x < 0) x += width;
  if (y < 0) y += height;
  if (x < 0 || x >= width || y < 0 || y >= height) return std::nullopt;
  // Rows may be padded, so the row offset uses the stride and not width times channels.
  const guchar* p = gdk_pixbuf_read_pixels(pixbuf) +
                    static_cast<std::ptrdiff_t>(y) * gdk_pixbuf_get_rowstride(pixbuf) +
                    x * gdk_pixbuf_get_n_channels(pixbuf);
  // Reads the first three bytes only, so an alpha channel is ignored.
  return Rgb{p[0], p[1], p[2]};
}

}  // namespace

std::size_t png_colours(const std::string& path, int step) {
  PixbufPtr pixbuf = load_png(path);
  // A step of 0 would never advance the loops below.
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
      // Packs the channels into one number so the set can compare colours: 1, 2, 3 becomes
      // 0x010203.
      colours.insert(static_cast<std::uint32_t>(p[0]) << 16 | p[1] << 8 | p[2]);
    }
  }
  return colours.size();
}

std::size_t png_pixels_of(const std::string& path, Rgb colour) {
  PixbufPtr pixbuf = load_png(path);
  if (!pixbuf) return 0;
  const int width = gdk_pixbuf_get_width(pixbuf.get());
  const int height = gdk_pixbuf_get_height(pixbuf.get());
  std::size_t count = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The loops stay inside the picture, so the optional has a value.
      Rgb p = *pixel_of(pixbuf.get(), x, y);
      if (p.r == colour.r && p.g == colour.g && p.b == colour.b) ++count;
    }
  }
  return count;
}

std::optional<Rgb> png_pixel(const std::string& path, int x, int y) {
  PixbufPtr pixbuf = load_png(path);
  if (!pixbuf) return std::nullopt;
  return pixel_of(pixbuf.get(), x, y);
}

std::optional<Rgb> png_centre_pixel(const std::string& path) {
  PixbufPtr pixbuf = load_png(path);
  if (!pixbuf) return std::nullopt;
  // Integer division: a 40x30 picture gives column 20, row 15.
  return pixel_of(pixbuf.get(), gdk_pixbuf_get_width(pixbuf.get()) / 2,
                  gdk_pixbuf_get_height(pixbuf.get()) / 2);
}

}  // namespace wendro::testing
