// An app's window behind the filter is still a whole window: under headless sway the real
// daemon opens two sandboxed windows, which paint, take the pointer and the keyboard, and pass
// text from one to the other through the clipboard (the compositor hands a pipe from the
// pasting window to the copying one, through the filter both ways). The keyboard and the
// pointer are the tests' own tools on the session's full socket.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/file_io.hpp"
#include "testing/png_colours.hpp"
#include "testing/screen_picture.hpp"
#include "wayland-filter/testsupport/sandboxed_session.hpp"

namespace wendro::wayland_filter::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The page tells in its window's title what it took: the clicks on it and its field's text.
// F2 copies the field's text (and empties the field once the clipboard has it), F3 pastes into
// it, through the app's clipboard grant. (The user's own Ctrl+C and Ctrl+V go through GTK's key
// bindings, which miss keys that come in keymaps like wtype's, unlike the one a client started
// with; they reach the page but never copy, with or without the filter.) The background is a
// colour neither the frame nor the desktop uses.
constexpr const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8">
<script src="wendro://sdk/wendro.js"></script>
<style>
html, body { margin: 0; height: 100%; background: #d01f8a; }
input { position: absolute; left: 10%; top: 35%; width: 80%; height: 30%; font-size: 64px;
        border: 0; background: #ffffff; }
</style></head>
<body><input id="field" autocomplete="off">
<script>
let clicks = 0;
const field = document.getElementById("field");
function tell() { wendro.window.setTitle("clicks=" + clicks + " value=" + field.value); }
document.addEventListener("mousedown", () => { clicks++; setTimeout(tell, 0); });
field.addEventListener("input", tell);
document.addEventListener("keydown", (event) => {
  if (event.key === "F2") {
    wendro.clipboard.writeText(field.value).then(() => { field.value = ""; tell(); },
                                                 (e) => wendro.window.setTitle("copy: " + e.message));
  } else if (event.key === "F3") {
    wendro.clipboard.readText().then((text) => { field.value = text; tell(); },
                                     (e) => wendro.window.setTitle("paste: " + e.message));
  }
});
tell();
</script></body></html>
)";

// Whether the picture shows text (dark pixels) in the left part of the window's field, where
// the typed text begins; the pointer, which stays in the middle after a click, is not there.
bool text_shown(const std::string& png, const nlohmann::json& window) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
  if (!pixbuf) return false;
  const auto& rect = window["rect"];
  int x0 = rect["x"].get<int>(), y0 = rect["y"].get<int>();
  int w = rect["width"].get<int>(), h = rect["height"].get<int>();
  int stride = gdk_pixbuf_get_rowstride(pixbuf), channels = gdk_pixbuf_get_n_channels(pixbuf);
  int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  bool dark = false;
  for (int y = y0 + h * 2 / 5; y < y0 + h * 3 / 5 && y < height && !dark; ++y) {
    for (int x = x0 + w * 3 / 25; x < x0 + w * 2 / 5 && x < width && !dark; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      dark = p[0] < 100 && p[1] < 100 && p[2] < 100;
    }
  }
  g_object_unref(pixbuf);
  return dark;
}

class SandboxedWindowInUse : public SandboxedSession {
 protected:
  void TearDown() override {
    for (auto* tool : {&keyboard_, &pointer_}) {
      if (!*tool) continue;
      (*tool)->kill(SIGTERM);
      (void)(*tool)->wait();
    }
    SandboxedSession::TearDown();
  }

  void write_app(const std::string& id) {
    std::string folder = dir_ / ("apps/" + id);
    std::filesystem::create_directories(folder + "/src");
    ASSERT_TRUE(base::write_file_atomic(
        folder + "/manifest.toml",
        "id = \"" + id + "\"\nname = \"" + id + "\"\nversion = \"1.0\"\n"
        "[permissions]\nclipboard = true\n"));
    ASSERT_TRUE(base::write_file_atomic(folder + "/src/index.html", kPage));
  }

  // One keyboard and one pointer for the whole test: a keyboard that comes or goes moves the
  // focus, and the pointer stays where it last clicked.
  void start_input() {
    nlohmann::json outputs = sway({"-t", "get_outputs"});
    ASSERT_TRUE(outputs.is_array() && !outputs.empty()) << outputs.dump();
    width_ = outputs[0]["rect"]["width"];
    height_ = outputs[0]["rect"]["height"];
    base::ChildSpec keyboard;
    keyboard.argv = {"wtype", "-s", "3600000"};
    keyboard.env_overrides = {"WAYLAND_DISPLAY=" + sway_->display()};
    auto kept = base::Child::spawn(keyboard);
    ASSERT_TRUE(kept) << kept.error().to_string();
    keyboard_.emplace(std::move(kept).value());
    base::ChildSpec pointer;
    pointer.argv = {wendro::testing::bin_dir() + "/../tests/wendro-test-pointer",
                    std::to_string(width_), std::to_string(height_)};
    pointer.env_overrides = {"WAYLAND_DISPLAY=" + sway_->display()};
    pointer.in = base::Stdio::kPipe;
    pointer.out = base::Stdio::kPipe;
    auto made = base::Child::spawn(pointer);
    ASSERT_TRUE(made) << made.error().to_string();
    pointer_.emplace(std::move(made).value());
    ASSERT_EQ(pointer_line(), "ready");
    auto deadline = Clock::now() + 60s;
    for (;;) {
      int devices = 0;
      for (const auto& input : sway({"-t", "get_inputs"})) {
        std::string type = input.value("type", "");
        if (type == "keyboard" || type == "pointer") ++devices;
      }
      if (devices >= 2) break;
      ASSERT_LT(Clock::now(), deadline) << "the keyboard and the pointer never joined the seat";
      std::this_thread::sleep_for(50ms);
    }
  }

  std::string pointer_line() {
    std::string line;
    char c;
    auto deadline = Clock::now() + 30s;
    while (Clock::now() < deadline) {
      pollfd p{pointer_->stdout_pipe().get(), POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) continue;
      if (::read(pointer_->stdout_pipe().get(), &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }

  // A click in the middle of the window's field.
  void click(const nlohmann::json& window) {
    const auto& rect = window["rect"];
    int x = rect["x"].get<int>() + rect["width"].get<int>() / 2;
    int y = rect["y"].get<int>() + rect["height"].get<int>() / 2;
    std::string line = "click " + std::to_string(x) + " " + std::to_string(y) + "\n";
    ASSERT_EQ(::write(pointer_->stdin_pipe().get(), line.data(), line.size()),
              static_cast<ssize_t>(line.size()));
    ASSERT_EQ(pointer_line(), "ok");
  }

  // Each run of wtype is a keyboard of its own; the pause lets the focused window take it.
  void keys(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"wtype", "-s", "500"};
    argv.insert(argv.end(), args.begin(), args.end());
    run_ok(argv, {"WAYLAND_DISPLAY=" + sway_->display()});
  }

  std::string title(const std::string& app_id) {
    nlohmann::json node = view(app_id);
    return node.is_object() && node["name"].is_string() ? node["name"].get<std::string>() : "";
  }

  // Waits (up to 30 s) until the window's title is `want`; the last title it had.
  std::string wait_for_title(const std::string& app_id, const std::string& want) {
    auto deadline = Clock::now() + 30s;
    std::string seen = title(app_id);
    while (seen != want && Clock::now() < deadline) {
      std::this_thread::sleep_for(100ms);
      seen = title(app_id);
    }
    return seen;
  }

  // Takes pictures (for up to 30 s) until the window's field shows its text; the last one is
  // left in `png`.
  bool picture_with_text(const std::string& app_id, const std::string& png) {
    auto deadline = Clock::now() + 30s;
    for (;;) {
      if (!wendro::testing::take_screen_picture(sway_->display(), png)) return false;
      if (text_shown(png, view(app_id))) return true;
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(200ms);
    }
  }

  std::optional<base::Child> keyboard_, pointer_;
  int width_ = 0, height_ = 0;
};

TEST_F(SandboxedWindowInUse, OpensPaintsTakesKeysAndPointerAndCopiesAndPastes) {
  for (const char* tool : {"wtype", "grim"}) {
    if (::system(("command -v " + std::string(tool) + " >/dev/null").c_str()) != 0) {
      GTEST_SKIP() << tool << " missing";
    }
  }
  ASSERT_NO_FATAL_FAILURE(write_app("copier"));
  ASSERT_NO_FATAL_FAILURE(write_app("paster"));
  ASSERT_NO_FATAL_FAILURE(start({}, dir_ / "apps"));
  ASSERT_NO_FATAL_FAILURE(start_input());

  nlohmann::json launched = ctl_json({"launch", "copier"});
  ASSERT_TRUE(launched.contains("pid")) << launched.dump() << log();
  ASSERT_FALSE(wait_for_view("wendro.copier").is_null()) << log();
  ASSERT_EQ(wait_for_title("wendro.copier", "clicks=0 value="), "clicks=0 value=") << log();
  // Its display is the filtered one: the sandbox has no other.
  pid_t bwrap = launched["pid"].get<pid_t>();
  EXPECT_NE(probe_inside(sandbox_root(bwrap), {"list"}).find(" wl_compositor\n"),
            std::string::npos);
  EXPECT_EQ(probe_inside(sandbox_root(bwrap), {"list"}).find("zwlr_layer_shell_v1"),
            std::string::npos);

  // It painted: the page's colour fills the window below its title bar.
  std::string picture = dir_ / "copier.png";
  auto painted_deadline = Clock::now() + 30s;
  std::optional<wendro::testing::Rgb> beside;
  for (;;) {
    ASSERT_TRUE(wendro::testing::take_screen_picture(sway_->display(), picture));
    beside = wendro::testing::png_pixel(picture, width_ / 20, height_ * 9 / 10);
    if (beside && beside->r == 0xd0 && beside->g == 0x1f && beside->b == 0x8a) break;
    ASSERT_LT(Clock::now(), painted_deadline) << "the page never painted; see " << picture;
    std::this_thread::sleep_for(500ms);
  }

  // The pointer: a click in the field counts, and gives it the focus; then the keyboard.
  ASSERT_NO_FATAL_FAILURE(click(view("wendro.copier")));
  EXPECT_EQ(wait_for_title("wendro.copier", "clicks=1 value="), "clicks=1 value=");
  ASSERT_NO_FATAL_FAILURE(keys({"through the filter"}));
  EXPECT_EQ(wait_for_title("wendro.copier", "clicks=1 value=through the filter"),
            "clicks=1 value=through the filter");
  EXPECT_TRUE(picture_with_text("wendro.copier", dir_ / "typed.png")) << "see typed.png";
  // Copied: the field empties once the clipboard has it.
  ASSERT_NO_FATAL_FAILURE(keys({"-k", "F2"}));
  EXPECT_EQ(wait_for_title("wendro.copier", "clicks=1 value="), "clicks=1 value=");

  // A second sandboxed window takes the text: the compositor hands it a pipe to the first.
  ASSERT_TRUE(ctl_json({"launch", "paster"}).contains("pid")) << log();
  ASSERT_FALSE(wait_for_view("wendro.paster").is_null()) << log();
  ASSERT_EQ(wait_for_title("wendro.paster", "clicks=0 value="), "clicks=0 value=") << log();
  ASSERT_NO_FATAL_FAILURE(click(view("wendro.paster")));
  ASSERT_EQ(wait_for_title("wendro.paster", "clicks=1 value="), "clicks=1 value=");
  ASSERT_NO_FATAL_FAILURE(keys({"-k", "F3"}));
  EXPECT_EQ(wait_for_title("wendro.paster", "clicks=1 value=through the filter"),
            "clicks=1 value=through the filter")
      << log();
  EXPECT_TRUE(picture_with_text("wendro.paster", dir_ / "pasted.png")) << "see pasted.png";
  // WENDRO_TEST_PICTURES names a folder to keep the pictures in, to look at them.
  if (const char* keep = std::getenv("WENDRO_TEST_PICTURES")) {
    for (const char* name : {"copier.png", "typed.png", "pasted.png"}) {
      std::error_code ec;
      std::filesystem::copy_file(dir_ / name, std::string(keep) + "/" + name,
                                 std::filesystem::copy_options::overwrite_existing, ec);
    }
  }
  // Neither window was cut off on the way.
  EXPECT_EQ(log().find(" cut off: "), std::string::npos) << log();
}

}  // namespace
}  // namespace wendro::wayland_filter::testing
