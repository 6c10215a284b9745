// The real wendro-host in normal mode, shown by a headless compositor: the picture of the
// output must hold the page's own colour, not just the frame around an empty body.
//
// The compositor is sway. cage 0.1.4 on the headless backend repaints its output only when a
// window maps, so later frames of a window (its maximised size, the web content) never reach
// grim there; that holds for a three-line GTK window too, so it says nothing about the host.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "base/child_process.hpp"
#include "base/file_io.hpp"
#include "testing/screen_picture.hpp"
#include "testing/test_env.hpp"

namespace wendro::host::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The fixture page's background: a colour neither the frame nor the desktop uses.
constexpr int kRed = 0xd0, kGreen = 0x1f, kBlue = 0x8a;

/// The share (0 to 1) of a sample of the PNG's pixels that show the fixture's colour; none
/// when the file is not a readable PNG.
std::optional<double> page_colour_share(const std::string& path) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
  if (!pixbuf) {
    if (error) g_error_free(error);
    return std::nullopt;
  }
  int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  int stride = gdk_pixbuf_get_rowstride(pixbuf), channels = gdk_pixbuf_get_n_channels(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  std::size_t total = 0, matching = 0;
  for (int y = 0; y < h; y += 5) {
    for (int x = 0; x < w; x += 5) {
      const guchar* p = pixels + y * stride + x * channels;
      ++total;
      // pixman may round a channel by one.
      if (std::abs(p[0] - kRed) <= 2 && std::abs(p[1] - kGreen) <= 2 &&
          std::abs(p[2] - kBlue) <= 2) {
        ++matching;
      }
    }
  }
  g_object_unref(pixbuf);
  return total ? double(matching) / double(total) : 0.0;
}

class WindowPaint : public ::testing::Test {
 protected:
  void TearDown() override {
    if (sway_) sway_->kill(SIGTERM);
  }

  /// Starts sway with wendro-host as its one client; returns the Wayland display's name.
  std::string start_session() {
    fs::create_directories(dir_ / "data");
    std::string marker = dir_ / "display";
    std::string script = dir_ / "session.sh";
    auto written = base::write_file_atomic(
        script, "echo \"$WAYLAND_DISPLAY\" > '" + marker + "'\nexec '" +
                    testing::program("wendro-host") + "' '" + testing::source_dir() +
                    "/host/app/testdata/paint' --data-dir '" + dir_ / "data" + "'\n");
    EXPECT_TRUE(written.ok()) << written.error().to_string();
    auto config = base::write_file_atomic(
        dir_ / "sway.conf", "output * bg #000000 solid_color\nexec sh '" + script + "'\n");
    EXPECT_TRUE(config.ok()) << config.error().to_string();

    base::ChildSpec spec;
    spec.argv = {"sway", "-c", dir_ / "sway.conf"};
    spec.env_overrides = {"WLR_BACKENDS=headless", "WLR_RENDERER=pixman",
                          "WLR_LIBINPUT_NO_DEVICES=1", "GDK_BACKEND=wayland",
                          "WENDRO_SDK_DIR=" + testing::source_dir() + "/sdk"};
    spec.out = base::Stdio::kNull;
    spec.err = base::Stdio::kNull;
    spec.own_process_group = true;
    auto child = base::Child::spawn(spec);
    EXPECT_TRUE(child.ok()) << child.error().to_string();
    if (!child.ok()) return {};
    sway_.emplace(std::move(child).value());
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto text = base::read_file(marker);
      if (text.ok() && !text->empty() && text->back() == '\n') {
        return text->substr(0, text->size() - 1);
      }
      std::this_thread::sleep_for(50ms);
    }
    return {};
  }

  /// Takes pictures until one shows the page's colour over `share` of the output, for at most
  /// 20 seconds; returns the last share seen.
  double wait_for_page(const std::string& display, double share) {
    std::string png = dir_ / "shot.png";
    double seen = 0;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (testing::take_screen_picture(display, png)) {
        if (auto got = page_colour_share(png)) {
          seen = *got;
          if (seen >= share) return seen;
        }
      }
      std::this_thread::sleep_for(250ms);
    }
    return seen;
  }

  testing::TempDir dir_;
  std::optional<base::Child> sway_;
};

TEST_F(WindowPaint, NormalModeWindowShowsItsPage) {
  std::string display = start_session();
  ASSERT_FALSE(display.empty()) << "sway did not start";
  // The page fills the window below its header bar, and sway tiles the window over the whole
  // output; a frame around an unpainted body shows none of the page's colour.
  double share = wait_for_page(display, 0.6);
  EXPECT_GE(share, 0.6) << "the web content never painted; last picture: " << dir_ / "shot.png";
  ASSERT_TRUE(sway_);
  EXPECT_FALSE(sway_->try_wait()) << "sway ended before the picture";
}

}  // namespace
}  // namespace wendro::host::app
