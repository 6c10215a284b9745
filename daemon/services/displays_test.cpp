/*
 * Tests the display code in three layers: the listing parser and the layout check on recorded
 * text, the text of displays.json, and the RPC methods with a shell script in place of wlr-randr.
 * The script logs the arguments it gets, so the Displays tests judge apply, keep, revert and the
 * timer by which command lines appear and in what order. PATH and the revert delay belong to the
 * whole process, so the fixture sets them before each test and puts them back afterwards.
 */
#include "daemon/services/displays.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "base/file_io.hpp"
#include "daemon/registry/testing/registry_test_util.hpp"
#include "daemon/services/testing/services_test_util.hpp"
#include "testing/test_env.hpp"

namespace wendro::daemon::services {
namespace {

namespace fs = std::filesystem;
namespace rt = registry::test;
using nlohmann::json;

// A missing file is recorded as a failure but doesn't end the test; the caller goes on with empty
// text, which parses as a listing without outputs.
std::string testdata(const std::string& name) {
  auto text = base::read_file(wendro::testing::source_dir() + "/daemon/services/testdata/" + name);
  EXPECT_TRUE(text) << name;
  return text ? *text : "";
}

using test::outcome;

TEST(WlrRandrListing, RecordedListings) {
  auto two = parse_wlr_randr_listing(testdata("wlr-randr-two-monitors.txt"));
  ASSERT_TRUE(two) << two.error().to_string();
  ASSERT_EQ(two->size(), 2u);
  const OutputInfo& laptop = (*two)[0];
  EXPECT_EQ(laptop.description, "Sharp Corporation 0x1515 (eDP-1)");
  EXPECT_EQ(laptop.current.name, "eDP-1");
  EXPECT_TRUE(laptop.current.enabled);
  EXPECT_EQ(laptop.current.scale, 1.25);
  EXPECT_EQ(laptop.current.transform, "normal");
  ASSERT_TRUE(laptop.current.mode);
  // The current mode carries the rounded rate too, so it equals its entry in the modes list.
  EXPECT_EQ(laptop.current.mode->refresh, 59.951);
  // 59.9505 rounds to 59.951 (halves away from zero) and merges with the first entry.
  std::vector<OutputMode> expected = {{2560, 1440, 59.95, false},
                                      {1920, 1080, 59.951, true},
                                      {1920, 1080, 48, false},
                                      {1280, 720, 60, false}};
  EXPECT_EQ(laptop.modes, expected);
  const OutputInfo& monitor = (*two)[1];
  EXPECT_FALSE(monitor.current.enabled);
  EXPECT_FALSE(monitor.current.mode);
  EXPECT_EQ(monitor.current.scale, 1.0);
  ASSERT_EQ(monitor.modes.size(), 3u);
  // A mode with refresh 0 stays in the list; the layout check turns this one into --custom-mode
  // 1024x768, with no rate.
  EXPECT_EQ(monitor.modes[2], (OutputMode{1024, 768, 0, false}));

  auto headless = parse_wlr_randr_listing(testdata("wlr-randr-headless.txt"));
  ASSERT_TRUE(headless);
  ASSERT_EQ(headless->size(), 2u);
  EXPECT_TRUE((*headless)[0].modes.empty());  // "0x0 px" is no mode
  EXPECT_EQ((*headless)[0].description, "Headless output 2");

  // In turn: a property before any output header, a mode whose size isn't a number, and a rate
  // that isn't one.
  for (const char* bad : {"  Enabled: yes\n", "A \"a\"\n  Modes:\n    wide px\n",
                          "A \"a\"\n  Modes:\n    10x10 px, fast Hz\n"}) {
    EXPECT_FALSE(parse_wlr_randr_listing(bad)) << bad;
  }
  EXPECT_TRUE(parse_wlr_randr_listing("")->empty());
}

// Has eDP-1 on and HDMI-A-1 off, which the expected results below depend on.
std::vector<OutputInfo> two_outputs() {
  return parse_wlr_randr_listing(testdata("wlr-randr-two-monitors.txt")).value();
}

proto::OutputConfig config(std::string name, bool enabled, std::optional<proto::Mode> mode = {},
                           double scale = 1, std::string transform = "normal") {
  return proto::OutputConfig{std::move(name), enabled, mode, scale, std::move(transform)};
}

TEST(CheckLayout, ArgumentsAndRefusals) {
  auto outputs = two_outputs();
  struct Case {
    const char* name;
    std::vector<proto::OutputConfig> wanted;
    // Either "error " and the message, or the arguments joined by single spaces; an empty string
    // means success with no arguments.
    const char* result;
  };
  // Turning eDP-1 off is refused alone but allowed when HDMI-A-1 goes on in the same layout. The
  // rate has to fit an offered mode: 60 Hz is refused although 1920x1080 at 59.951 Hz is there.
  // Both scale limits are inclusive. NaN has a case of its own because it is neither below 0.5 nor
  // above 3, so a check for those two alone would let it pass.
  const Case cases[] = {
      {"only display off", {config("eDP-1", false)}, "error at least one display has to stay on"},
      {"swap displays", {config("eDP-1", false), config("HDMI-A-1", true)},
       "--output eDP-1 --off --output HDMI-A-1 --on --scale 1.00 --transform normal"},
      {"unknown connector ignored", {config("DP-9", true)}, ""},
      {"mode", {config("eDP-1", true, proto::Mode{1920, 1080, 59.951}, 1.5, "flipped-90")},
       "--output eDP-1 --on --mode 1920x1080@59.951Hz --scale 1.50 --transform flipped-90"},
      {"custom mode", {config("HDMI-A-1", true, proto::Mode{1024, 768, 0})},
       "--output HDMI-A-1 --on --custom-mode 1024x768 --scale 1.00 --transform normal"},
      {"mode not offered", {config("eDP-1", true, proto::Mode{800, 600, 59.951})},
       "error eDP-1 can't show 800x600 at 59.951 Hz"},
      {"mode not offered, whole hertz", {config("eDP-1", true, proto::Mode{1920, 1080, 60})},
       "error eDP-1 can't show 1920x1080 at 60 Hz"},
      {"scale 0.5", {config("eDP-1", true, {}, 0.5)}, "--output eDP-1 --on --scale 0.50 --transform normal"},
      {"scale 3", {config("eDP-1", true, {}, 3)}, "--output eDP-1 --on --scale 3.00 --transform normal"},
      {"scale 0.49", {config("eDP-1", true, {}, 0.49)}, "error scale must be between 0.5 and 3"},
      {"scale 3.01", {config("eDP-1", true, {}, 3.01)}, "error scale must be between 0.5 and 3"},
      {"scale nan", {config("eDP-1", true, {}, std::nan(""))}, "error scale must be between 0.5 and 3"},
      {"rotation", {config("eDP-1", true, {}, 1, "left")}, "error unknown rotation left"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto args = check_layout(c.wanted, outputs);
    std::string got;
    if (!args) {
      got = "error " + args.error().message();
    } else {
      for (const std::string& a : *args) got += (got.empty() ? "" : " ") + a;
    }
    EXPECT_EQ(got, c.result);
  }
  EXPECT_EQ(check_layout({}, {}).error().message(), "at least one display has to stay on");
}

TEST(SavedLayout, FileTextAndReading) {
  std::vector<proto::OutputConfig> layout = {
      config("eDP-1", true, proto::Mode{1920, 1080, 59.951}, 1), config("HDMI-A-1", false)};
  std::string text = saved_layout_text(layout);
  // Compared as exact text, so key order, indentation, the written-out null mode and 1.0 for a
  // whole scale are all part of the format.
  EXPECT_EQ(text, R"({
  "outputs": [
    {
      "name": "eDP-1",
      "enabled": true,
      "mode": {
        "width": 1920,
        "height": 1080,
        "refresh": 59.951
      },
      "scale": 1.0,
      "transform": "normal"
    },
    {
      "name": "HDMI-A-1",
      "enabled": false,
      "mode": null,
      "scale": 1.0,
      "transform": "normal"
    }
  ]
})");
  auto read = parse_saved_layout(text);
  ASSERT_TRUE(read) << read.error().to_string();
  // Writing the read layout again has to give the same text, which shows that no field was lost or
  // changed on the way.
  EXPECT_EQ(saved_layout_text(*read), text);
  // A record may also be an array with its fields in order: name, enabled, mode, scale, transform.
  EXPECT_TRUE(parse_saved_layout(R"({"outputs": [["a", true, null, 1.5, "90"]]})"));
  // The missing transform is what makes this fail; a record without a mode is accepted, as
  // apply_params shows.
  EXPECT_FALSE(parse_saved_layout(R"({"outputs": [{"name": "a", "enabled": true, "scale": 1}]})"));
  // A repeated key is refused instead of one list silently winning.
  EXPECT_FALSE(parse_saved_layout(R"({"outputs": [], "outputs": []})"));
  EXPECT_FALSE(parse_saved_layout("[]"));
}

/// A fake wlr-randr first on PATH: prints the listing in a file, logs every argument list,
/// and fails an apply while a marker file exists.
class Displays : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin);
    // The arguments are logged before the marker is checked, so a failed apply shows up in the log
    // as well. Failure is told on stderr alone and the exit status stays 0, so apply_layout can't
    // find it from the status.
    std::string script =
        "#!/bin/sh\n"
        "if [ $# -eq 0 ]; then cat '" + listing + "'; exit 0; fi\n"
        "echo \"$@\" >> '" + log + "'\n"
        "if [ -e '" + fail + "' ]; then echo ' failed to apply configuration ' >&2; fi\n"
        "exit 0\n";
    ASSERT_TRUE(base::write_file_atomic(bin + "/wlr-randr", script));
    ::chmod((bin + "/wlr-randr").c_str(), 0755);
    ASSERT_TRUE(base::write_file_atomic(listing, testdata("wlr-randr-two-monitors.txt")));
    // The old value stays behind the fake's directory on PATH, since the script still needs cat.
    old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin + ":" + old_path).c_str(), 1);
    fs::create_directories(tmp / "data");
    state = rt::make_state({}, tmp / "apps", tmp / "data", "");
    // let_the_timer_run sleeps 900 ms, three times this delay, so a timer still armed would
    // normally have fired by then.
    set_revert_delay(std::chrono::milliseconds(300));
  }
  void TearDown() override {
    ::setenv("PATH", old_path.c_str(), 1);
    set_revert_delay(std::chrono::seconds(kRevertAfterSeconds));
  }

  // Only calls with arguments are logged, so reading the outputs leaves no trace here. No log file
  // means no such call yet.
  std::string calls() {
    auto text = base::read_file(log);
    return text ? *text : "";
  }
  // Leaves out the mode, so no --mode argument is expected, and sets eDP-1 to scale 1 where the
  // listing has 1.25, so that applying and undoing give different command lines.
  json apply_params(bool hdmi_on) {
    return {{"outputs", {{{"name", "eDP-1"}, {"enabled", true}, {"scale", 1.0}, {"transform", "normal"}},
                         {{"name", "HDMI-A-1"}, {"enabled", hdmi_on}, {"scale", 2.0}, {"transform", "90"}}}}};
  }
  bool pending() { return list_displays(state).value()["pending"].get<bool>(); }
  /// Gives the revert timer time to fire, for checks that it did nothing.
  void let_the_timer_run() { std::this_thread::sleep_for(std::chrono::milliseconds(900)); }
  /// Waits (a minute at most) until wlr-randr has been called with exactly `expected`: the
  /// timer's revert runs on a thread of its own, late on a loaded machine.
  std::string wait_for_calls(const std::string& expected) {
    // On a timeout the log is returned as it stands, and the caller's comparison then shows what
    // was missing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (calls() != expected && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return calls();
  }

  wendro::testing::TempDir tmp;
  // These paths are built from tmp, so tmp has to be declared first: members are initialized in
  // order of declaration.
  std::string bin = tmp / "bin", log = tmp / "argv.log", fail = tmp / "fail",
              listing = tmp / "listing.txt", old_path;
  core::StatePtr state;
};

// The log line for apply_params(true); the newline comes from the script's echo.
const char* kApplyOn = "--output eDP-1 --on --scale 1.00 --transform normal --output HDMI-A-1 --on --scale 2.00 --transform 90\n";
// The recorded listing turned back into arguments: eDP-1 with its current mode and scale, and
// HDMI-A-1, which was off, with --off alone.
const char* kBack = "--output eDP-1 --on --mode 1920x1080@59.951Hz --scale 1.25 --transform normal --output HDMI-A-1 --off\n";

TEST_F(Displays, ListReportsOutputsAndPending) {
  auto listed = list_displays(state);
  ASSERT_TRUE(listed) << outcome(listed);
  EXPECT_EQ(listed.value()["outputs"].size(), 2u);
  EXPECT_EQ(listed.value()["outputs"][0]["current"]["mode"]["refresh"], 59.951);
  EXPECT_EQ(listed.value()["pending"], false);
  // Still 15 although the fixture cut the real wait to 300 ms.
  EXPECT_EQ(listed.value()["revert_after"], 15);
}

TEST_F(Displays, ApplyThenKeepSaves) {
  EXPECT_EQ(outcome(apply_layout(state, apply_params(true))), R"(ok {"pending":true,"revert_after":15})");
  EXPECT_TRUE(pending());
  EXPECT_EQ(outcome(keep_layout(state)), R"(ok {"pending":false})");
  EXPECT_FALSE(pending());
  let_the_timer_run();
  EXPECT_EQ(calls(), kApplyOn);  // the timer did nothing
  auto saved = base::read_file(tmp / "data/displays.json");
  ASSERT_TRUE(saved);
  // The saved layout is the one asked for: the modes are null and eDP-1 has scale 1, while the
  // fake listing still says 1.25.
  std::vector<proto::OutputConfig> applied = {config("eDP-1", true, {}, 1, "normal"),
                                              config("HDMI-A-1", true, {}, 2, "90")};
  EXPECT_EQ(*saved, saved_layout_text(applied));
  // The first keep used up the pending change, so a second one is an error, whereas a revert with
  // nothing pending succeeds.
  EXPECT_EQ(outcome(keep_layout(state)), "-32602 there's no display change to keep");
}

TEST_F(Displays, UnkeptChangeIsUndone) {
  ASSERT_TRUE(apply_layout(state, apply_params(true)));
  EXPECT_EQ(wait_for_calls(std::string(kApplyOn) + kBack), std::string(kApplyOn) + kBack);
  EXPECT_FALSE(pending());
  EXPECT_FALSE(fs::exists(tmp / "data/displays.json"));
}

TEST_F(Displays, TwoAppliesReturnToTheFirstLayout) {
  ASSERT_TRUE(apply_layout(state, apply_params(true)));
  // The outputs now look different; the revert target stays the layout from before.
  ASSERT_TRUE(base::write_file_atomic(listing, testdata("wlr-randr-headless.txt") +
                                                   testdata("wlr-randr-two-monitors.txt")));
  ASSERT_TRUE(apply_layout(state, apply_params(true)));
  // Two applies are followed by a single revert. A target taken again at the second apply would
  // have covered the headless outputs too.
  const std::string expected = std::string(kApplyOn) + kApplyOn + kBack;
  EXPECT_EQ(wait_for_calls(expected), expected);
}

TEST_F(Displays, RevertAndFailures) {
  EXPECT_EQ(outcome(revert_layout(state)), R"(ok {"pending":false})");
  EXPECT_EQ(calls(), "");
  // The first 33 characters are the fixed prefix; the reader's own message after it isn't pinned
  // down.
  EXPECT_EQ(outcome(apply_layout(state, json::object())).substr(0, 33),
            "-32602 invalid display settings: ");
  // HDMI-A-1 isn't named and is already off, so turning off eDP-1 would leave no display on.
  EXPECT_EQ(outcome(apply_layout(state, {{"outputs", {{{"name", "eDP-1"}, {"enabled", false},
                                                       {"scale", 1}, {"transform", "normal"}}}}})),
            "-32602 at least one display has to stay on");
  ASSERT_TRUE(base::write_file_atomic(fail, ""));
  EXPECT_EQ(outcome(apply_layout(state, apply_params(true))),
            "-32602 wlr-randr: failed to apply configuration");
  // A failed apply leaves nothing pending, so no revert follows it.
  EXPECT_FALSE(pending());
  fs::remove(fail);
  ASSERT_TRUE(apply_layout(state, apply_params(true)));
  EXPECT_EQ(outcome(revert_layout(state)), R"(ok {"pending":false})");
  EXPECT_FALSE(pending());
  let_the_timer_run();
  // The first line is from the failed apply, the second from the one that worked.
  EXPECT_EQ(calls(), std::string(kApplyOn) + kApplyOn + kBack);  // reverted once, not twice

  ::setenv("PATH", (tmp / "nothing").c_str(), 1);
  EXPECT_EQ(outcome(list_displays(state)).substr(0, 31), "-32602 couldn't run wlr-randr: ");
}

TEST_F(Displays, RestoreAtStart) {
  ::unsetenv("WAYLAND_DISPLAY");
  ASSERT_TRUE(base::write_file_atomic(tmp / "data/displays.json",
                                      saved_layout_text({config("HDMI-A-1", true, {}, 2, "90")})));
  restore_layout_at_start(state);
  // Without WAYLAND_DISPLAY the restore runs no apply, even though a saved layout exists.
  EXPECT_EQ(calls(), "");
  ::setenv("WAYLAND_DISPLAY", "wayland-test", 1);
  restore_layout_at_start(state);
  EXPECT_EQ(calls(), "--output HDMI-A-1 --on --scale 2.00 --transform 90\n");
  // A restored layout counts as kept already, so it doesn't wait to be confirmed.
  EXPECT_FALSE(pending());
  // The entry lacks required fields, so the file is refused and the log stays as it was.
  ASSERT_TRUE(base::write_file_atomic(tmp / "data/displays.json", R"({"outputs": [{"name": "x"}]})"));
  restore_layout_at_start(state);
  EXPECT_EQ(calls(), "--output HDMI-A-1 --on --scale 2.00 --transform 90\n");
  ::unsetenv("WAYLAND_DISPLAY");
}

}  // namespace
}  // namespace wendro::daemon::services
