// The real wlr-randr against a headless sway: the listing it prints parses, and the arguments
// built for a layout reach the compositor.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "base/child_process.hpp"
#include "base/file_io.hpp"
#include "daemon/services/displays.hpp"
#include "testing/test_env.hpp"

namespace wendro::daemon::services {
namespace {

// Each test runs against a sway process of its own. SetUp starts it and learns its display name
// and socket path from the session file that sway's config writes. WAYLAND_DISPLAY then points
// wlr-randr at it, while swaymsg gets the socket path as an argument.
class HeadlessSway : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() == 0) GTEST_SKIP() << "sway refuses to run as root";
    if (::access("/usr/bin/sway", X_OK) != 0) GTEST_SKIP() << "sway is not installed";
    std::string config = tmp / "sway.cfg";
    ASSERT_TRUE(base::write_file_atomic(
        config, "output * bg #000000 solid_color\nexec sh -c 'echo \"$WAYLAND_DISPLAY $SWAYSOCK\" > " +
                    (tmp / "session") + "'\n"));
    base::ChildSpec spec;
    spec.argv = {"sway", "-c", config};
    // The two headless outputs are what the size check in the test counts on; pixman renders in
    // software, so no graphics card is needed.
    spec.env_overrides = {"WLR_BACKENDS=headless", "WLR_RENDERER=pixman",
                          "WLR_LIBINPUT_NO_DEVICES=1", "WLR_HEADLESS_OUTPUTS=2"};
    spec.out = base::Stdio::kNull;
    spec.err = base::Stdio::kNull;
    auto child = base::Child::spawn(spec);
    ASSERT_TRUE(child) << child.error().to_string();
    sway.emplace(std::move(child).value());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && session.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // The shell creates the file before echo fills it, so an early read can find it empty. The
      // space between the two values shows that the line has arrived.
      if (auto text = base::read_file(tmp / "session"); text && text->find(' ') != std::string::npos) {
        session = *text;
      }
    }
    ASSERT_FALSE(session.empty()) << "sway did not start";
    std::string display = session.substr(0, session.find(' '));
    // For "wayland-1 /run/s.sock" the display is "wayland-1" and the socket "/run/s.sock". The
    // newline from echo has to go, as it would become part of the path.
    swaysock = session.substr(session.find(' ') + 1);
    while (!swaysock.empty() && swaysock.back() == '\n') swaysock.pop_back();
    ::setenv("WAYLAND_DISPLAY", display.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("WAYLAND_DISPLAY");
    // TearDown also runs after a skipped or failed SetUp, when there may be no process to stop.
    if (sway) {
      sway->kill(15);
      (void)sway->wait();
    }
  }

  std::string swaymsg_outputs() {
    base::ChildSpec spec;
    spec.argv = {"swaymsg", "-s", swaysock, "-t", "get_outputs"};
    spec.out = base::Stdio::kPipe;
    spec.err = base::Stdio::kNull;
    auto run = base::run_captured(spec);
    return run ? run->out : "";
  }

  wendro::testing::TempDir tmp;
  std::optional<base::Child> sway;
  std::string session, swaysock;
};

TEST_F(HeadlessSway, ListingParsesAndArgumentsReachTheCompositor) {
  auto outputs = read_outputs();
  ASSERT_TRUE(outputs) << outputs.error().to_string();
  ASSERT_EQ(outputs->size(), 2u);
  for (const OutputInfo& output : *outputs) {
    EXPECT_TRUE(output.current.name.starts_with("HEADLESS-")) << output.current.name;
    EXPECT_TRUE(output.modes.empty());  // headless outputs offer only "0x0 px"
  }
  auto args = check_layout({proto::OutputConfig{"HEADLESS-1", true, std::nullopt, 2, "90"}},
                           *outputs);
  ASSERT_TRUE(args) << args.error().to_string();
  // 0.2.0 reports "failed to apply configuration" for headless outputs although the compositor
  // takes the scale; what counts here is that the arguments were understood.
  (void)run_wlr_randr(*args);
  // With exceptions off, unreadable text, including the empty string of a failed swaymsg run,
  // gives a discarded value that the array check catches.
  nlohmann::json listed = nlohmann::json::parse(swaymsg_outputs(), nullptr, false);
  ASSERT_TRUE(listed.is_array()) << swaymsg_outputs();
  bool scaled = false;
  for (const auto& output : listed) {
    // Stays false when HEADLESS-1 is missing from the list.
    if (output.value("name", "") == "HEADLESS-1") scaled = output.value("scale", 0.0) == 2.0;
  }
  EXPECT_TRUE(scaled) << listed.dump();
}

}  // namespace
}  // namespace wendro::daemon::services
