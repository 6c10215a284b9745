/*
 * Checks the tray code in three ways: parsers are fed literal tool output, actions and media keys
 * run against fake command-line tools that record how they were called, and hung tools test the
 * time limits. Parser and action cases sit in tables, so a new case is usually one more row. The
 * sound, battery and action checks are plain functions because they run twice, once in the normal
 * locale and once in one with a decimal comma. Tests of hung tools share a fixture that shortens
 * the time limits and restores them afterwards.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "accounts/text.hpp"
#include "base/file_io.hpp"
#include "testing/comma_locale.hpp"

#include "shell/fake_tools.hpp"
#include "shell/tray_controls.hpp"
#include "shell/tray_status.hpp"

namespace wendro::shell {
namespace {

using nlohmann::json;

TEST(TrayParseTest, SplitTerse) {
  struct Case {
    const char* line;
    std::vector<std::string> fields;
  };
  // An empty line still gives one empty field, and a closing colon gives an empty last field. A
  // backslash with nothing after it is dropped, so the last case yields "trailing".
  const Case cases[] = {
      {"", {""}},
      {"a:b", {"a", "b"}},
      {"my\\:net:wifi", {"my:net", "wifi"}},
      {"back\\\\slash:", {"back\\slash", ""}},
      {"trailing\\", {"trailing"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(split_terse(c.line), c.fields);
  }
}

TEST(TrayParseTest, NetworkOutputs) {
  // The escaped colon belongs to the connection name, so the first line has four fields, not five.
  // The loopback and wifi-p2p rows are dropped for their kind, which shows that the kind is
  // compared whole and not by its "wifi" prefix.
  auto devices = parse_devices(
      "wlp2s0:wifi:connected:Home\\:5G\nenp3s0:ethernet:unavailable:\nlo:loopback:unmanaged:\n"
      "p2p-dev-wlp2s0:wifi-p2p:disconnected:\nbad:line\n");
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].connection, "Home:5G");
  EXPECT_EQ(devices[1].kind, "ethernet");
  // The two Cafe rows merge into one with the stronger signal, 70. Home comes first at 61 because
  // it is in use, then Open, whose "+80" is read as a number and beats 70. The row with an empty
  // SSID is dropped, while Weird stays with signal 0 because "x" is no number.
  auto wifi = parse_wifi_list(
      " :Cafe:40:WPA2\n*:Home:61:WPA2\n :Cafe:70:--\n :Open:+80:\n :: 90:WPA2\n :Weird:x:--\n");
  ASSERT_EQ(wifi.size(), 4u);
  EXPECT_EQ(wifi[0].ssid, "Home");
  EXPECT_TRUE(wifi[0].in_use);
  EXPECT_EQ(wifi[1].ssid, "Open");
  EXPECT_FALSE(wifi[1].secure);
  EXPECT_EQ(wifi[2].ssid, "Cafe");
  EXPECT_EQ(wifi[2].signal, 70);
  EXPECT_TRUE(wifi[2].secure) << "the first access point decides";
  EXPECT_EQ(wifi[3].signal, 0);
}

// The ASSERT macros need a function returning void, and a failed one leaves only this helper, so a
// caller still goes on to its next check.
void check_sound_outputs() {
  struct Case {
    const char* output;
    std::optional<std::pair<std::uint32_t, bool>> expected;
  };
  // The fraction becomes a rounded percentage: 0.005 is 0.5 % and gives 1. Reading doesn't cap at
  // 100, so 1.25 gives 125. A wrong label or a word in place of the number gives none.
  const Case cases[] = {
      {"Volume: 0.40 [MUTED]\n", std::pair{40u, true}},
      {"Volume: 1.25\n", std::pair{125u, false}},
      {"Volume: 0.005\n", std::pair{1u, false}},
      {"Vol: 0.4\n", std::nullopt},
      {"Volume: loud\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    auto sound = parse_volume(c.output);
    ASSERT_EQ(sound.has_value(), c.expected.has_value());
    // Both optionals are known to agree here, so c.expected can be dereferenced whenever sound has
    // a value.
    if (sound) {
      EXPECT_EQ(sound->volume, c.expected->first);
      EXPECT_EQ(sound->muted, c.expected->second);
    }
  }
  // Only rows under "Sinks:" may count: 31, 42 and 47 have the same "number, point, name" shape
  // but stand in other sections. The two rows without a readable id must be skipped without ending
  // the section.
  const char* status =
      "PipeWire 'pipewire-0' [0.3.65, user@host, cookie:1]\n"
      " └─ Clients:\n"
      "        31. WirePlumber\n"
      "\n"
      "Audio\n"
      " ├─ Devices:\n"
      " │      42. Built-in Audio                      [alsa]\n"
      " │  \n"
      " ├─ Sinks:\n"
      " │      45. HDMI Output                         [vol: 1.00]\n"
      " │  *   46. Built-in Audio Analog Stereo        [vol: 0.40 MUTED]\n"
      " │      bogus line\n"
      " │      +. Nothing\n"
      " │  \n"
      " ├─ Sources:\n"
      " │  *   47. Built-in Audio Analog Stereo        [vol: 1.00]\n"
      "\n"
      "Video\n";
  auto sinks = parse_sinks(status);
  ASSERT_EQ(sinks.size(), 2u);
  EXPECT_EQ(sinks[0].id, 45u);
  // The padding and the bracketed volume are cut from the name, while spaces inside it stay.
  EXPECT_EQ(sinks[0].name, "HDMI Output");
  EXPECT_FALSE(sinks[0].is_default);
  EXPECT_EQ(sinks[1].id, 46u);
  EXPECT_EQ(sinks[1].name, "Built-in Audio Analog Stereo");
  EXPECT_TRUE(sinks[1].is_default);
}

TEST(TrayParseTest, SoundOutputs) { check_sound_outputs(); }

void check_battery_and_backlight() {
  // The label "time to empty" supplies the time here and "time to full" does so further down. 87.5
  // rounds up to 88.
  const char* laptop =
      "  native-path:          (null)\n  power supply:         yes\n  present:             yes\n"
      "  state:               discharging\n  time to empty:       3.2 hours\n"
      "  percentage:          87.5%\n";
  auto battery = parse_battery(laptop);
  ASSERT_TRUE(battery);
  EXPECT_EQ(battery->percent, 88u);
  EXPECT_EQ(battery->state, "discharging");
  EXPECT_EQ(battery->time, "3.2 hours");
  EXPECT_FALSE(parse_battery("  power supply:  no\n  percentage: 50%\n"));
  EXPECT_FALSE(parse_battery("  power supply: yes\n  present: no\n  percentage: 50%\n"));
  // Without a "present" line the battery counts as present, unlike the explicit "no" above. 140 %
  // is held to 100, a missing state becomes "unknown", and the labels are found without
  // indentation too.
  auto full = parse_battery("power supply: yes\npercentage: 140%\ntime to full: 1 hour\n");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->percent, 100u);
  EXPECT_EQ(full->state, "unknown");
  EXPECT_EQ(full->time, "1 hour");

  // The fields are device, class, current value, percentage and maximum. A maximum of 0 or a class
  // other than backlight gives none, even though the percentage itself is readable.
  auto backlight = parse_backlight("intel_backlight,backlight,12000,50%,24000\n");
  ASSERT_TRUE(backlight);
  EXPECT_EQ(backlight->device, "intel_backlight");
  EXPECT_EQ(backlight->percent, 50u);
  EXPECT_FALSE(parse_backlight("intel_backlight,backlight,12000,50%,0\n"));
  EXPECT_FALSE(parse_backlight("kbd,leds,1,100%,1\n"));
}

TEST(TrayParseTest, BatteryAndBacklight) { check_battery_and_backlight(); }

TEST(TrayParseTest, SummaryAndPanelHeights) {
  TrayStatus status;
  // The summary keeps its four keys even when nothing could be read, so a page finds null and not
  // a missing member.
  EXPECT_EQ(tray_summary(status),
            (json{{"network", nullptr}, {"sound", nullptr}, {"battery", nullptr},
                  {"brightness", nullptr}}));
  EXPECT_EQ(system_panel_height(status, "battery"), 100);
  EXPECT_EQ(system_panel_height(status, "sound"), 112);
  EXPECT_EQ(system_panel_height(status, "network"), std::nullopt);
  // A wired device alone and an empty device list both give 120. As soon as a Wi-Fi device is
  // listed, the function returns none and the panel keeps its default height.
  status.network = NetworkStatus{true, {{"enp3s0", "ethernet", "connected", "Wired", std::nullopt}}, {}};
  EXPECT_EQ(system_panel_height(status, "network"), 120);
  status.network->devices.clear();
  EXPECT_EQ(system_panel_height(status, "network"), 120);
  status.network->devices.push_back({"wlan0", "wifi", "connected", "Home", 61});
  EXPECT_EQ(system_panel_height(status, "network"), std::nullopt);
  // Three sinks take 268, which is 156 more than the 112 without sound. Ten sinks take 420, so the
  // height doesn't go on growing by the same step for each sink.
  status.sound = SoundStatus{40, false, {{1, "a", true}, {2, "b", false}, {3, "c", false}}};
  EXPECT_EQ(system_panel_height(status, "sound"), 268);
  status.sound->sinks.resize(10);
  EXPECT_EQ(system_panel_height(status, "sound"), 420);
  status.battery = BatteryStatus{50, "charging", std::nullopt};
  status.brightness = BacklightStatus{"b", 30};
  EXPECT_EQ(system_panel_height(status, "battery"), 168);
  // The device list was cleared above, so wlan0 is the one device left to summarise. Brightness
  // shrinks to its bare percentage here, while the full form below keeps the battery's "time" key
  // with null.
  const json summary = tray_summary(status);
  EXPECT_EQ(summary["network"],
            (json{{"connected", true}, {"kind", "wifi"}, {"connection", "Home"}, {"signal", 61},
                  {"wifi_enabled", true}}));
  EXPECT_EQ(summary["brightness"], 30);
  EXPECT_EQ(tray_json(status)["battery"]["time"], nullptr);
}

TEST(TrayParseTest, WifiPasswords) {
  EXPECT_TRUE(check_wifi_password("12345678"));
  EXPECT_FALSE(check_wifi_password("1234567"));
  // Length 64 switches the rule: 63 characters may be any printable ones, but 64 must be
  // hexadecimal, so 'a' passes and 'g' fails.
  EXPECT_TRUE(check_wifi_password(std::string(63, 'p')));
  EXPECT_TRUE(check_wifi_password(std::string(64, 'a')));
  EXPECT_FALSE(check_wifi_password(std::string(64, 'g')));
  EXPECT_FALSE(check_wifi_password("tab\tinside"));
}

void check_commands_and_refusals() {
  // Actions are checked against this snapshot: wlan0 and sink 46 exist, so eth9 and sink 7 in the
  // table are refused before a command runs.
  TrayStatus status;
  status.network = NetworkStatus{true, {{"wlan0", "wifi", "connected", "Home", 61}}, {}};
  status.sound = SoundStatus{40, false, {{46, "Speakers", true}}};
  status.brightness = BacklightStatus{"b", 30};
  // No error means the action succeeded. The calls are the exact command lines expected, and an
  // empty text means that no tool may have been started.
  struct Case {
    const char* action;
    json args;
    std::optional<std::string> error;
    const char* calls;
  };
  // Too large a percentage is clamped, a negative one is refused: 150 becomes 1.00, -1 is an
  // error. Brightness has a floor, so 0 is sent as 5%. The 33-character name is one over the 32
  // bytes an SSID can hold.
  const Case cases[] = {
      {"wifi.radio", {{"on", false}}, std::nullopt, "nmcli radio wifi off\n"},
      {"wifi.radio", {{"on", "yes"}}, "wifi.radio needs on", ""},
      {"wifi.connect", {{"ssid", "Cafe"}}, std::nullopt, "nmcli --wait 45 device wifi connect Cafe\n"},
      {"wifi.connect", {{"ssid", std::string(33, 's')}}, "that isn't a Wi-Fi network name", ""},
      {"wifi.connect", {{"ssid", "Cafe"}, {"password", "short"}},
       "Wi-Fi passwords are 8 to 63 characters", ""},
      {"net.connect", {{"device", "wlan0"}}, std::nullopt, "nmcli --wait 30 device connect wlan0\n"},
      {"net.disconnect", {{"device", "eth9"}}, "no network device eth9", ""},
      {"volume.set", {{"percent", 150}}, std::nullopt, "wpctl set-volume @DEFAULT_AUDIO_SINK@ 1.00\n"},
      {"volume.set", {{"percent", 40}}, std::nullopt, "wpctl set-volume @DEFAULT_AUDIO_SINK@ 0.40\n"},
      {"volume.set", {{"percent", -1}}, "volume.set needs percent", ""},
      {"sink.default", {{"id", 46}}, std::nullopt, "wpctl set-default 46\n"},
      {"sink.default", {{"id", 7}}, "no audio output 7", ""},
      {"brightness.set", {{"percent", 0}}, std::nullopt, "brightnessctl -c backlight set 5%\n"},
      {"fly", json::object(), "unknown tray action fly", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + c.args.dump());
    FakeTools tools;
    // Each case gets fresh fakes, so its record holds its own calls alone. All three tools are
    // present, so a command sent to the wrong one shows up too.
    for (const char* tool : {"nmcli", "wpctl", "brightnessctl"}) tools.add(tool);
    EXPECT_EQ(run_tray_action(c.action, c.args, status), c.error);
    EXPECT_EQ(tools.calls(std::string(c.calls).empty() ? 0 : 1), c.calls);
  }
  EXPECT_EQ(run_tray_action("volume.mute", json::object(), TrayStatus{}), "there's no sound output");
  EXPECT_EQ(run_tray_action("brightness.set", {{"percent", 5}}, TrayStatus{}), "there's no backlight");
}

TEST(TrayActionTest, CommandsAndRefusals) { check_commands_and_refusals(); }

// GTK puts the shell in the user's locale; the tools' numbers read and written keep the point
// there too ("Volume: 0.40" is 40 %, a volume of 40 % is written 0.40).
TEST(TrayLocaleTest, NumbersInACommaDecimalLocale) {
  // The object has to outlive the three helpers, as they must run under its locale. With a decimal
  // comma, the C library's number reading would stop at the point and make 0.40 a 0, and its
  // formatting would write 0,40.
  testing::CommaDecimalLocale comma;
  ASSERT_TRUE(comma.active()) << comma.missing();
  check_sound_outputs();
  check_battery_and_backlight();
  check_commands_and_refusals();
}

TEST(TrayActionTest, WifiPasswordNeverInArguments) {
  TrayStatus status;
  status.network = NetworkStatus{true, {}, {}};
  // The password file can be examined only while nmcli runs, so the fake does it. Its loop leaves
  // the last argument, the file's path, in "last", then appends the mode and the contents to
  // file.log.
  FakeTools tools;
  // The fake keeps what nmcli finds in the password file, and checks the file's mode.
  tools.add("nmcli",
            "case \"$*\" in *passwd-file*) for f; do last=$f; done; "
            "stat -c %a \"$last\" >> '" + (tools.dir() / "file.log") + "'; "
            "cat \"$last\" >> '" + (tools.dir() / "file.log") + "';; esac; exit 0");
  const std::string password = "correct horse battery";
  EXPECT_EQ(run_tray_action("wifi.connect", {{"ssid", "Cafe"}, {"password", password}}, status),
            std::nullopt);
  const std::string calls = tools.calls(3);
  EXPECT_EQ(calls.find(password), std::string::npos) << calls;
  EXPECT_NE(calls.find("nmcli connection add type wifi con-name Cafe ssid Cafe wifi-sec.key-mgmt wpa-psk\n"),
            std::string::npos)
      << calls;
  EXPECT_NE(calls.find("nmcli --wait 45 connection up id Cafe passwd-file "), std::string::npos)
      << calls;
  auto file = base::read_file(tools.dir() / "file.log");
  ASSERT_TRUE(file);
  // The mode comes first, then the contents: 600 means that the owner alone can read and write the
  // file.
  EXPECT_EQ(*file, "600\n802-11-wireless-security.psk:" + password + "\n");
  // The file and its folder are gone once nmcli has returned.
  const std::string path = calls.substr(calls.find("passwd-file ") + 12);
  // The 12 skips "passwd-file " itself. The path is the last argument of its command, so it ends
  // at the line break, and the commands recorded after it must be cut off.
  EXPECT_FALSE(std::filesystem::exists(path.substr(0, path.find('\n'))));
}

TEST(TrayActionTest, MediaKeys) {
  FakeTools tools;
  // This fake changes no volume and answers 0.55 to get-volume, so the 55 below can come only from
  // reading the volume back after the change.
  tools.add("wpctl", "case \"$1\" in get-volume) echo 'Volume: 0.55';; esac; exit 0");
  auto value = handle_media_key("volume", "up");
  ASSERT_TRUE(std::holds_alternative<OsdValue>(value));
  EXPECT_EQ(std::get<OsdValue>(value).value, 55u);
  // The order matters: the volume is raised with a limit of 1.0, the mute is lifted, and only then
  // is the result read for display.
  EXPECT_EQ(tools.calls(4),
            "wpctl set-volume -l 1.0 @DEFAULT_AUDIO_SINK@ 5%+\nwpctl set-mute @DEFAULT_AUDIO_SINK@ 0\n"
            "wpctl get-volume @DEFAULT_AUDIO_SINK@\nwpctl status\n");
  FakeTools failing;
  failing.add("brightnessctl", "echo 'Error: no device' >&2; exit 1");
  auto failed = handle_media_key("brightness", "down");
  ASSERT_TRUE(std::holds_alternative<std::string>(failed));
  // The tool's own error text is passed on without its "Error: " prefix.
  EXPECT_EQ(std::get<std::string>(failed), "no device");
  auto unknown = handle_media_key("volume", "sideways");
  ASSERT_TRUE(std::holds_alternative<std::string>(unknown));
  EXPECT_EQ(std::get<std::string>(unknown), "unknown key volume sideways");
}

// A tool that never returns, and starts a child that would outlive it.
class HungToolTest : public ::testing::Test {
 protected:
  void SetUp() override { set_tool_limits({std::chrono::seconds(1), std::chrono::seconds(1)}); }
  // The limits outlast the fixture object, so they are put back for the tests that follow.
  void TearDown() override { set_tool_limits(ToolLimits{}); }

  void add_hung(const std::string& name) {
    // The script records its child's process id and then waits, so both hang. Ending just the
    // script would leave the sleep running. Ids are appended because several runs share the file.
    tools_.add(name, "sleep 1000 & echo $! >> '" + (tools_.dir() / "sleepers") + "'; wait");
  }
  /// Whether every child the hung tools started is gone (or only waits to be reaped).
  bool sleepers_gone() {
    auto pids = base::read_file(tools_.dir() / "sleepers");
    // Without the file no hung tool ever started, so there is nothing to prove and the check
    // fails.
    if (!pids) return false;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      bool alive = false;
      for (std::string_view line : accounts::split_lines(*pids)) {
        // The stat line begins with process id, name in brackets and state. If the process is gone
        // the file can't be read and it counts as ended, and so does state Z, a zombie. Reading by
        // words works because "(sleep)" contains no space.
        std::ifstream stat("/proc/" + std::string(line) + "/stat");
        std::string pid, comm, state;
        if (stat >> pid >> comm >> state && state != "Z") alive = true;
      }
      if (!alive) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  FakeTools tools_;
};

TEST_F(HungToolTest, RunsEndAtTheirLimitWithWhatTheyStarted) {
  add_hung("nmcli");
  add_hung("wpctl");
  // Reads turn a time-out into none, whereas the action and the media key below report it as text
  // with the tool's name and the limit.
  EXPECT_EQ(run_capture({"nmcli", "-t", "-f", "WIFI", "radio"}), std::nullopt);
  EXPECT_EQ(read_network(true), std::nullopt);
  EXPECT_EQ(run_tray_action("wifi.radio", {{"on", true}}, TrayStatus{NetworkStatus{}, {}, {}, {}}),
            "nmcli didn't finish within 1 s");
  auto key = handle_media_key("volume", "up");
  ASSERT_TRUE(std::holds_alternative<std::string>(key));
  EXPECT_EQ(std::get<std::string>(key), "wpctl didn't finish within 1 s");
  EXPECT_TRUE(sleepers_gone()) << "a time-out kills the tool's own children too";
}

TEST_F(HungToolTest, PollerGoesOnPastAHungTool) {
  add_hung("nmcli");
  const std::string volume = tools_.dir() / "volume";
  // The file is replaced in one step, so a poll running at the same time can't read half a line.
  ASSERT_TRUE(base::write_file_atomic(volume, "Volume: 0.45\n"));
  tools_.add("wpctl", "case \"$1\" in get-volume) cat '" + volume + "';; esac; exit 0");
  auto statuses = MainChannel<TrayStatus>::create();
  std::vector<TrayStatus> seen;
  statuses->set_receiver([&](TrayStatus status) { seen.push_back(std::move(status)); });
  auto handle = start_tray_poller(statuses);
  auto wait_for = [&](std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (seen.size() < count && std::chrono::steady_clock::now() < deadline) {
      // This runs the default main context without blocking, so the deadline is still checked when
      // nothing arrives.
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(10ms);
    }
    return seen.size() >= count;
  };
  ASSERT_TRUE(wait_for(1));
  // The hung nmcli costs only the network part; the same status still carries the sound.
  EXPECT_EQ(seen[0].network, std::nullopt);
  ASSERT_TRUE(seen[0].sound);
  EXPECT_EQ(seen[0].sound->volume, 45u);
  // The next poll still reads the sound, past another hung nmcli.
  ASSERT_TRUE(base::write_file_atomic(volume, "Volume: 0.60\n"));
  // The new volume is in place before the poke, so the poll it prompts can find 0.60.
  handle->poke();
  ASSERT_TRUE(wait_for(2));
  ASSERT_TRUE(seen[1].sound);
  EXPECT_EQ(seen[1].sound->volume, 60u);
  // The poller is stopped before its channel closes, and the children are checked last, when no
  // further poll should add one.
  handle->stop();
  statuses->close();
  EXPECT_TRUE(sleepers_gone());
}

}  // namespace
}  // namespace wendro::shell
