/*
 * Checks avatar drawing by reading back pixels: which palette colour and initial a name gets, how
 * a picture is cropped to a square, and what ends up on a cairo surface. Pictures are made in
 * memory as coloured bands, so a wrong crop shows up as a wrong colour. Drawn surfaces are sampled
 * one pixel at a time and compared with a palette or gradient colour within a small tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "avatars/draw_avatar.hpp"
#include "avatars/palette.hpp"
#include "avatars/picture.hpp"
#include "avatars/presets.hpp"

namespace wendro::avatars {
namespace {

struct Pixel {
  int r, g, b, a;
};

// Flushes first, because cairo may hold pending drawing that the raw data lacks. ARGB32 pixels are
// native-endian 32-bit words with alpha in the top byte, so shifting a whole word works on either
// byte order.
Pixel pixel_at(cairo_surface_t* surface, int x, int y) {
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  std::uint32_t v;
  std::memcpy(&v, data + y * cairo_image_surface_get_stride(surface) + x * 4, 4);
  return {static_cast<int>((v >> 16) & 255), static_cast<int>((v >> 8) & 255),
          static_cast<int>(v & 255), static_cast<int>(v >> 24)};
}

// Three steps out of 255 absorb rounding and a gradient's slight change. Alpha must be exactly
// 255: ARGB32 colours are premultiplied, so only opaque pixels compare directly with `c`.
void expect_colour(Pixel p, Rgb c) {
  EXPECT_NEAR(p.r, c.r * 255, 3);
  EXPECT_NEAR(p.g, c.g * 255, 3);
  EXPECT_NEAR(p.b, c.b * 255, 3);
  EXPECT_EQ(p.a, 255);
}

/// A picture of vertical bands: `left` columns red, then green, then `right` columns blue.
PixbufPtr banded(int width, int height, int left, int right) {
  // Rows may be padded, so they are reached by the stride, not by width * 3. With both bands 0 the
  // picture is all green.
  PixbufPtr pixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height));
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf.get());
  int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      guchar* p = pixels + y * stride + x * 3;
      p[0] = x < left ? 255 : 0;
      p[1] = x >= left && x < width - right ? 255 : 0;
      p[2] = x >= width - right ? 255 : 0;
    }
  }
  return pixbuf;
}

TEST(AvatarsPaletteTest, Colours) {
  struct Case {
    const char* name;
    std::size_t index;
  };
  const Case cases[] = {{"a", 4}, {"abc", 5}, {"test", 3}, {"", 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(initial_colour(c.name), c.index);
  }
}

TEST(AvatarsPaletteTest, Initials) {
  struct Case {
    const char* name;
    const char* initial;
  };
  // Leading spaces, punctuation and invalid bytes are skipped; with no letter or digit left the
  // result is "?". Uppercasing can lengthen the initial, as the sharp s gives "SS".
  const Case cases[] = {
      {"a", "A"},          {"ann lee", "A"},   {"\u00e9lodie", "\u00c9"}, {"9 lives", "9"},
      {"!!! ...", "?"},    {"", "?"},          {" (bob)", "B"},          {"\u00dfa", "SS"},
      {"\xff" "z", "Z"},  {"\u4e2d\u6587", "\u4e2d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(avatar_initial(c.name), c.initial);
  }
}

TEST(AvatarsPictureTest, CropScaleTakesTheMiddleSquare) {
  struct Case {
    const char* name;
    int width, height, left, right;
  };
  // The outer bands are exactly what the crop must drop: 300x200 keeps columns 50 to 249, 300x100
  // keeps 100 to 199.
  const Case cases[] = {
      {"wide 300x200", 300, 200, 50, 50},
      {"wide 300x100", 300, 100, 100, 100},
      {"square", 90, 90, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto picture = banded(c.width, c.height, c.left, c.right);
    auto scaled = crop_scale(picture.get(), 20);
    ASSERT_TRUE(scaled);
    EXPECT_EQ(gdk_pixbuf_get_width(scaled.get()), 20);
    EXPECT_EQ(gdk_pixbuf_get_height(scaled.get()), 20);
    const guchar* p = gdk_pixbuf_read_pixels(scaled.get());
    int stride = gdk_pixbuf_get_rowstride(scaled.get());
    int channels = gdk_pixbuf_get_n_channels(scaled.get());
    for (int x : {0, 19}) {  // both edges of the square are the middle band: green
      const guchar* q = p + 10 * stride + x * channels;
      EXPECT_EQ(q[0], 0);
      EXPECT_EQ(q[1], 255);
      EXPECT_EQ(q[2], 0);
    }
  }
}

TEST(AvatarsPictureTest, UnreadableFiles) {
  EXPECT_FALSE(load_picture("/nonexistent/picture.png").ok());
  // The null result can go straight to draw_user_avatar, which then draws the initial.
  EXPECT_EQ(load_avatar_picture("/nonexistent/picture.png", 56), nullptr);
}

TEST(AvatarsDrawTest, InitialDiscAndPicture) {
  const int size = 88;
  SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size));
  cairo_t* cr = cairo_create(surface.get());
  // The sample at (44, 4) lies about 40 pixels from the centre, within the radius of 44, while (1,
  // 1) is about 60 away.
  draw_user_avatar(cr, nullptr, "a", size);
  // Inside the circle but away from the letter: the name's palette colour; the corner stays
  // outside the circle.
  expect_colour(pixel_at(surface.get(), size / 2, 4), kInitialPalette[4]);
  EXPECT_EQ(pixel_at(surface.get(), 1, 1).a, 0);
  // The letter is white somewhere on the middle row.
  bool white = false;
  for (int x = 0; x < size; ++x) {
    Pixel p = pixel_at(surface.get(), x, size / 2);
    white = white || (p.r > 240 && p.g > 240 && p.b > 240);
  }
  EXPECT_TRUE(white);

  // Drawn over the first avatar, so a green centre also shows that the picture covers the letter.
  auto picture = banded(size, size, 0, 0);  // all green
  draw_user_avatar(cr, picture.get(), "a", size);
  expect_colour(pixel_at(surface.get(), size / 2, size / 2), {0, 1, 0});
  // A cairo context keeps its first error, so one check covers both draws.
  EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
  cairo_destroy(cr);
}

TEST(AvatarsPresetTest, EachStartsWithItsGradient) {
  const Rgb firsts[8] = {{0.36, 0.22, 0.85}, {0.98, 0.55, 0.25}, {0.55, 0.8, 1.0},
                         {0.1, 0.55, 0.75},  {0.08, 0.1, 0.28},  {0.15, 0.08, 0.3},
                         {0.3, 0.7, 0.45},   {0.95, 0.4, 0.6}};
  for (unsigned i = 0; i < 8; ++i) {
    SCOPED_TRACE(kPresetNames[i]);
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 256, 256));
    SurfacePtr wrapped(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 256, 256));
    cairo_t* cr = cairo_create(surface.get());
    draw_preset_avatar(cr, i, 256);
    EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
    cairo_destroy(cr);
    cr = cairo_create(wrapped.get());
    // Indexes past the last preset wrap round: 8 must draw the same bytes as 0.
    draw_preset_avatar(cr, i + 8, 256);
    cairo_destroy(cr);
    expect_colour(pixel_at(surface.get(), 0, 0), firsts[i]);
    cairo_surface_flush(wrapped.get());
    // One memcmp can span all rows because 256 four-byte pixels leave no padding in the stride.
    EXPECT_EQ(std::memcmp(cairo_image_surface_get_data(surface.get()),
                          cairo_image_surface_get_data(wrapped.get()), 256 * 256 * 4),
              0);
  }
}

}  // namespace
}  // namespace wendro::avatars
