/*
 * Tests the picture helpers against small PNGs drawn here, where the colour of each pixel is known
 * in advance. `write_picture` makes a grey field with a column of stripes whose red value is their
 * row number, so a pixel read from that column tells which row it came from. Pictures go into a
 * `TempDir` and are read back through the public functions, which puts PNG saving and loading
 * inside the test.
 */
#include "testing/png_colours.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "base/file_io.hpp"
#include "testing/test_env.hpp"

namespace wendro::testing {
namespace {

using PixbufPtr = std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)>;

/// A 40x30 picture, grey, with a column of `stripes` colours (one a row) at x = 20.
void write_picture(const std::string& path, int stripes, bool alpha) {
  PixbufPtr pixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, 40, 30), &g_object_unref);
  // The fill value is RGBA: grey 0x80 in each channel and full alpha, which a picture without an
  // alpha channel ignores.
  gdk_pixbuf_fill(pixbuf.get(), 0x808080ff);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf.get());
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  const int channels = gdk_pixbuf_get_n_channels(pixbuf.get());
  for (int y = 0; y < stripes; ++y) {
    // Byte offset of column 20 in row `y`; the channel count is 3 or 4 depending on `alpha`.
    guchar* p = pixels + y * stride + 20 * channels;
    // Green and blue are 0, so no stripe can equal the grey. `stripes` must not exceed the 30
    // rows.
    p[0] = static_cast<guchar>(y);
    p[1] = 0;
    p[2] = 0;
  }
  // ASSERT macros return from the enclosing function without a value, so this helper has to be
  // void. The last null ends the list of save options.
  ASSERT_TRUE(gdk_pixbuf_save(pixbuf.get(), path.c_str(), "png", nullptr, nullptr));
}

TEST(PngColours, CountsTheSampledColours) {
  struct Case {
    const char* name;
    int stripes;
    bool alpha;
    int step;
    std::size_t colours;
  };
  // At step 1, ten stripes and the grey make 11 colours. Step 7 visits columns 0, 7, 14, 21, 28
  // and 35, so it passes by column 20 and finds only grey.
  const Case cases[] = {
      {"blank", 0, false, 5, 1},
      // The sample meets the column on rows 0, 5, 10...: two of the ten stripes, and the grey.
      {"every fifth pixel", 10, false, 5, 3},
      {"every pixel", 10, false, 1, 11},
      {"with an alpha channel", 10, true, 1, 11},
      {"a step that misses the column", 10, false, 7, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_picture(dir / "p.png", c.stripes, c.alpha);
    EXPECT_EQ(png_colours(dir / "p.png", c.step), c.colours);
  }
}

// Covers both ways to fail: a file that exists but holds no picture, and no file at all.
TEST(PngColours, NoPictureHasNoColours) {
  TempDir dir;
  ASSERT_TRUE(base::write_file_atomic(dir / "not.png", "not a picture", 0644).ok());
  EXPECT_EQ(png_colours(dir / "not.png", 5), 0u);
  EXPECT_EQ(png_colours(dir / "missing.png", 5), 0u);
}

TEST(PngPixel, ReadsOnePixelCountingNegativesFromTheFarEdge) {
  TempDir dir;
  write_picture(dir / "p.png", 10, false);
  struct Case {
    int x, y;
    std::optional<Rgb> want;
  };
  const Rgb grey{0x80, 0x80, 0x80};
  // Column -20 is 40 - 20 = 20, the striped one, and row -1 is row 29, below the stripes. Column
  // 40 and row -31 are each one step outside.
  const Case cases[] = {
      {20, 3, Rgb{3, 0, 0}},  {-20, 5, Rgb{5, 0, 0}}, {20, -1, grey}, {0, 0, grey},
      {-40, -30, grey},       {40, 0, std::nullopt},  {0, -31, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    const std::optional<Rgb> got = png_pixel(dir / "p.png", c.x, c.y);
    // Must stop the test on a mismatch, since `c.want` is dereferenced below whenever `got` has a
    // value.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->r, c.want->r);
      EXPECT_EQ(got->g, c.want->g);
      EXPECT_EQ(got->b, c.want->b);
    }
  }
  // The middle of 40x30 is column 20, row 15: below the stripes.
  const std::optional<Rgb> centre = png_centre_pixel(dir / "p.png");
  ASSERT_TRUE(centre);
  EXPECT_EQ(centre->r, 0x80);
  EXPECT_FALSE(png_pixel(dir / "missing.png", 0, 0));
  EXPECT_FALSE(png_centre_pixel(dir / "missing.png"));
}

}  // namespace
}  // namespace wendro::testing
