// The system page's network, sound and battery panels in the real shell under headless sway,
// over stand-ins for nmcli, wpctl, upower and brightnessctl, in a comma-decimal locale. The
// test's copy of the page carries a driver that opens each panel and uses its controls as a
// person would (clicks, a moved slider, a typed password), one cue of the test at a time; the
// cue is a file in the page's own folder, which the page reads through the shell scheme. The
// driver reports what it saw as short unknown messages, read from the shell's log.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/child_process.hpp"
#include "base/file_io.hpp"
#include "shell/shell_sway_session.hpp"
#include "testing/comma_locale.hpp"
#include "testing/png_colours.hpp"
#include "testing/test_env.hpp"

namespace wendro::shell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const char* const kPassword = "correct horse battery";

// The driver's helpers, added with one of the computers' steps below to the end of the test's
// copy of system.html.
const char* const kDriverHelpers = R"JS(
const post = (m) => window.ipc.postMessage(JSON.stringify(m));
const echo = (text) => post({ type: "echo:" + text });
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// Waits until `test` gives something truthy, looking every 50 ms.
async function until(test) {
  for (;;) {
    const value = test();
    if (value) return value;
    await pause(50);
  }
}
// Waits until the test's cue file says `word`.
async function cue(word) {
  for (;;) {
    try {
      const reply = await fetch("cue", { cache: "no-store" });
      if (reply.ok && (await reply.text()).trim() === word) return;
    } catch (e) {}
    await pause(50);
  }
}
// After the next frame is painted.
const painted = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
const $ = (selector) => document.querySelector(selector);
const visible = (node) => node && node.offsetParent !== null;
// The first list item of the panel whose text holds `text`.
function item(text) {
  return [...document.querySelectorAll("#content li")].find((li) => li.textContent.includes(text));
}
// Uses a control, then reports whether it showed its action running at once, and the text
// beside it once the action is done: "did:{name}:{busy}:{note}".
async function use(name, find, act, noteOf) {
  const control = await until(find);
  act(control);
  const note = noteOf();
  const busy = control.disabled && note.textContent !== "" && !note.classList.contains("error");
  if (busy) { await painted(); echo("running:" + name); }
  await until(() => { const c = find(); return c && !c.classList.contains("busy"); });
  echo("did:" + name + ":" + busy + ":" + noteOf().textContent);
}
const click = (control) => control.click();
const slide = (value) => (slider) => {
  slider.value = value;
  slider.dispatchEvent(new Event("input"));
  slider.dispatchEvent(new Event("change"));
};

)JS";

// A laptop: every control of the three panels in use, one panel after the other.
const char* const kLaptopSteps = R"JS(
async function network() {
  await cue("network");
  post({ type: "system.open", panel: "network" });
  await until(() => document.querySelectorAll("#content li button.pick").length === 3);
  await painted();
  echo("shown:network:" + [...document.querySelectorAll("#content li")].map(
    (li) => li.querySelector(".name").textContent).join(","));
  await cue("network-act");
  await use("radio", () => $(".switch"), click, () => $(".switch").closest("div").nextSibling);
  const device = (name) => () => { const li = item(name); return li && li.querySelector("button"); };
  const deviceNote = (name) => () => item(name).querySelector(".note");
  await use("enp3s0", device("enp3s0"), click, deviceNote("enp3s0"));
  await use("wlan0", device("wlan0"), click, deviceNote("wlan0"));
  const wifi = (ssid) => () => {
    const li = [...document.querySelectorAll("#content li")].find(
      (l) => l.querySelector(".name") && l.querySelector(".name").textContent === ssid);
    return li && li.querySelector("button.pick");
  };
  const wifiNote = (ssid) => () => wifi(ssid)().closest("li").querySelector(".note");
  // An open network connects at once; a secured one asks for its password first.
  await use("Cafe Corner", wifi("Cafe Corner"), click, wifiNote("Cafe Corner"));
  echo("form after open:" + visible($("#password")));
  // A password the shell refuses, then one it takes; the second is pictured while typed.
  const submit = () => [...$("#password").querySelectorAll("button")].find(
    (b) => b.textContent === "Connect").click();
  for (const typed of ["hunter2", PASSWORD]) {
    const pick = await until(wifi("Neighbour:5G"));
    pick.click();
    const field = $("#password input");
    echo("form:" + visible($("#password")) + ":" + field.type + ":" + $("#password .sub").textContent);
    field.value = typed;
    if (typed !== "hunter2") {
      await painted();
      echo("typed");
      await cue("password-typed");
    }
    await use("Neighbour:5G", wifi("Neighbour:5G"), submit, wifiNote("Neighbour:5G"));
    const kept = [...document.querySelectorAll("input")].some((i) => i.value !== "");
    echo("kept:" + kept + ":" + visible($("#password")));
  }
  await painted();
  echo("acted:network");
}

async function sound() {
  await cue("sound");
  post({ type: "system.open", panel: "sound" });
  await until(() => document.querySelectorAll("#content li button.pick").length === 2);
  await painted();
  echo("shown:sound:" + $("input[type=range]").value + ":" + $(".value").textContent + ":" +
       [...document.querySelectorAll("#content li")].map(
         (li) => li.querySelector(".mark").textContent + li.querySelector(".name").textContent).join(","));
  await cue("sound-act");
  const volumeNote = () => $("#content .row").nextSibling;
  await use("volume", () => $("input[type=range]"), slide(65), volumeNote);
  await use("mute", () => $("#content .row button"), click, () => volumeNote().nextSibling);
  const sink = (name) => () => { const li = item(name); return li && li.querySelector("button"); };
  await use("HDMI", sink("HDMI"), click, () => item("HDMI").querySelector(".note"));
  echo("acted:sound");
}

async function battery() {
  await cue("battery");
  post({ type: "system.open", panel: "battery" });
  await until(() => visible($(".big")) && visible($("input[type=range]")));
  await painted();
  echo("shown:battery:" + $(".big").textContent + ":" + $(".sub").textContent + ":" +
       $("input[type=range]").value + ":" + $(".value").textContent);
  await cue("battery-act");
  await use("brightness", () => $("input[type=range]"), slide(30),
            () => $("input[type=range]").closest(".row").nextSibling);
  echo("acted:battery");
}

(async () => { await network(); await sound(); await battery(); })();
)JS";

// A desktop computer: wired only, one sound output, no battery and no backlight.
const char* const kDesktopSteps = R"JS(
(async () => {
  await cue("network");
  post({ type: "system.open", panel: "network" });
  await until(() => item("enp3s0"));
  await painted();
  echo("shown:network:" + visible($(".switch")) + ":" + visible($(".heading")) + ":" +
       item("enp3s0").querySelector(".name").textContent);
  await cue("network-act");
  await use("enp3s0", () => item("enp3s0").querySelector("button"), click,
            () => item("enp3s0").querySelector(".note"));
  await cue("sound");
  post({ type: "system.open", panel: "sound" });
  await until(() => $("#title").textContent.startsWith("Sound") && visible($("input[type=range]")));
  await painted();
  echo("shown:sound:" + $("#title").textContent + ":" + visible($(".heading")) + ":" +
       document.querySelectorAll("#content li").length);
  await cue("battery");
  post({ type: "system.open", panel: "battery" });
  await until(() => $("#title").textContent === "Battery" && visible($("#content .muted")));
  await painted();
  echo("shown:battery:" + $("#content .muted").textContent + ":" +
       visible($("input[type=range]")));
})();
)JS";

/// The test's system page: the shipped one with the driver and one computer's steps.
std::string driven_page(const std::string& page, const std::string& steps) {
  std::string driver =
      std::string("<script>(function () {") + kDriverHelpers + steps + "})();\n</script>\n</body>";
  const std::string placeholder = "PASSWORD";
  if (const std::size_t at = driver.find(placeholder); at != std::string::npos) {
    driver.replace(at, placeholder.size(), json(kPassword).dump());
  }
  std::string text = page;
  text.replace(text.rfind("</body>"), 7, driver);
  return text;
}

// A stand-in that answers the status reads in `reads` (case branches) and logs every other call
// to `calls`, one line each with every argument in brackets, then runs `extra`.
std::string tool_script(const std::string& name, const std::string& reads, const std::string& calls,
                        const std::string& extra = "") {
  return "#!/bin/sh\ncase \"$*\" in\n" + reads + "  *) { printf '%s' " + name +
         "; for a; do printf ' [%s]' \"$a\"; done; echo; } >> '" + calls + "'\n" + extra +
         "  ;;\nesac\nexit 0\n";
}

class SystemPanels : public test::ShellSwaySession {
 protected:
  void SetUp() override {
    test::ShellSwaySession::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    test::copy_test_parts_and_pages(apps_.path(), ui_.path());
  }

  /// The page with `steps`, and the stand-ins of a laptop or of a desktop computer.
  void set_computer(const std::string& steps, bool laptop) {
    auto page = base::read_file(testing::source_dir() + "/shell/ui/system.html");
    ASSERT_TRUE(page);
    ASSERT_TRUE(base::write_file_atomic(ui_ / "system.html", driven_page(*page, steps)));
    if (laptop) {
      write_laptop_tools();
    } else {
      write_desktop_tools();
    }
  }

  /// Starts the shell in a comma-decimal locale and waits for the system page.
  void start_shell() {
    {
      testing::CommaDecimalLocale comma;
      ASSERT_TRUE(comma.active()) << comma.missing();
    }
    ASSERT_TRUE(spawn_shell(apps_.path(), ui_.path(), dir_ / "none.sock", {},
                            {"LC_ALL=" + std::string(testing::CommaDecimalLocale::kName)}))
        << log_;
    ASSERT_TRUE(read_until_line("wendro-shell: system ready")) << log_;
  }

  void TearDown() override {
    if (shell_ && !shell_->try_wait()) {
      shell_->kill(SIGTERM);
      (void)shell_->wait();
    }
  }

  void write_laptop_tools() {
    const std::string calls = dir_ / "calls.log";
    const std::string release = dir_ / "release";
    const std::string passwords = dir_ / "passwords";
    auto tool = [&](const std::string& name, const std::string& body) {
      ASSERT_TRUE(base::write_file_atomic(dir_ / ("bin/" + name), body, 0755));
    };
    tool("nmcli",
         tool_script(
             "nmcli",
             "  '-t -f DEVICE,TYPE,STATE,CONNECTION device') printf "
             "'wlan0:wifi:connected:Home\\nenp3s0:ethernet:unavailable:\\nlo:loopback:unmanaged:"
             "\\n';;\n"
             "  '-t -f WIFI radio') echo enabled;;\n"
             "  '-t -f IN-USE,SSID,SIGNAL,SECURITY device wifi list --rescan no') printf "
             "'*:Home:72:WPA2\\n :Cafe Corner:54:--\\n :Neighbour\\\\:5G:31:WPA2 WPA3\\n';;\n"
             "  'device wifi rescan') ;;\n",
             calls,
             // The wired device waits for the test's word, then fails as a cable-less one does.
             "  case \"$*\" in *'device connect enp3s0') while [ ! -e '" + release +
                 "' ]; do sleep 0.05; done;\n"
                 "    echo 'Error: Device enp3s0 has no cable plugged in.' >&2; exit 1;; esac\n"
                 "  case \"$*\" in *passwd-file*) for f; do last=$f; done; cat \"$last\" >> '" +
                 passwords + "';; esac\n"));
    tool("wpctl", tool_script("wpctl",
                              "  'get-volume @DEFAULT_AUDIO_SINK@') echo 'Volume: 0.40';;\n"
                              "  status) cat <<'EOF'\n"
                              "PipeWire 'pipewire-0' [0.3.65, user@host, cookie:1]\n"
                              "Audio\n"
                              " ├─ Sinks:\n"
                              " │      45. HDMI Output                         [vol: 1.00]\n"
                              " │  *   46. Built-in Audio Analog Stereo        [vol: 0.40]\n"
                              " │  \n"
                              " ├─ Sources:\n"
                              " │  *   47. Built-in Audio Analog Stereo        [vol: 1.00]\n"
                              "\n"
                              "Video\n"
                              "EOF\n"
                              "  ;;\n",
                              calls));
    tool("upower", tool_script("upower",
                               "  '-i /org/freedesktop/UPower/devices/DisplayDevice') printf "
                               "'  power supply:         yes\\n  present:              yes\\n"
                               "  state:                discharging\\n"
                               "  time to empty:        3.2 hours\\n"
                               "  percentage:           87.5%%\\n';;\n",
                               calls));
    tool("brightnessctl",
         tool_script("brightnessctl",
                     "  '-m -c backlight') echo 'intel_backlight,backlight,12000,50%,24000';;\n",
                     calls));
  }

  void write_desktop_tools() {
    const std::string calls = dir_ / "calls.log";
    auto tool = [&](const std::string& name, const std::string& body) {
      ASSERT_TRUE(base::write_file_atomic(dir_ / ("bin/" + name), body, 0755));
    };
    tool("nmcli", tool_script("nmcli",
                              "  '-t -f DEVICE,TYPE,STATE,CONNECTION device') printf "
                              "'enp3s0:ethernet:connected:Wired connection 1\\n';;\n"
                              "  '-t -f WIFI radio') echo enabled;;\n"
                              "  'device wifi rescan') ;;\n",
                              calls));
    tool("wpctl", tool_script("wpctl",
                              "  'get-volume @DEFAULT_AUDIO_SINK@') echo 'Volume: 0.75';;\n"
                              "  status) printf 'Audio\\n \\342\\224\\234\\342\\224\\200 Sinks:\\n"
                              "  *   46. Speakers [vol: 0.75]\\n\\n';;\n",
                              calls));
    tool("upower", tool_script("upower",
                               "  '-i /org/freedesktop/UPower/devices/DisplayDevice') printf "
                               "'  power supply:         no\\n  percentage:           0%%\\n';;\n",
                               calls));
    tool("brightnessctl", "#!/bin/sh\nexit 1\n");
  }

  void cue(const std::string& word) {
    ASSERT_TRUE(base::write_file_atomic(ui_ / "cue", word + "\n"));
  }

  std::string echoed(const std::string& text) const {
    return "system: ignoring message {\"type\":\"echo:" + text;
  }
  bool wait_echo(const std::string& text, std::chrono::seconds timeout = 30s) {
    return read_until_line(echoed(text), timeout);
  }
  /// The rest of the first echo that begins with `text`, up to its closing quote.
  std::string echo_after(const std::string& text) const {
    const std::string head = echoed(text);
    const std::size_t at = log_.find(head);
    if (at == std::string::npos) return "(none)";
    const std::size_t start = at + head.size();
    return log_.substr(start, log_.find("\"}", start) - start);
  }

  /// A picture of the system panel, `width` by `height` in the bottom right corner of the
  /// work area (above the panel), once the screen shows a window of that size and has settled;
  /// kept in WENDRO_TEST_PICTURES when that names a folder, for a person to look at.
  void picture(const std::string& name, int width, int height) {
    const json workspaces = json::parse(swaymsg({"-t", "get_workspaces"}), nullptr, false);
    ASSERT_TRUE(workspaces.is_array() && !workspaces.empty()) << workspaces.dump();
    const json& area = workspaces[0]["rect"];
    const int x = area["x"].get<int>() + area["width"].get<int>() - 6 - width;
    const int y = area["y"].get<int>() + area["height"].get<int>() - 6 - height;
    const std::string png = dir_ / (name + ".png");
    // One row above the window comes along: it shows the window is no taller than asked.
    auto grab = [&](const std::string& path) {
      base::ChildSpec grim;
      grim.argv = {"grim", "-g",
                   std::to_string(x) + "," + std::to_string(y - 1) + " " + std::to_string(width) +
                       "x" + std::to_string(height + 1),
                   path};
      grim.env_overrides = {"WAYLAND_DISPLAY=" + display_};
      auto run = base::run_captured(grim, {}, 10s);
      return run && run->status.success();
    };
    auto is_page = [](const std::optional<testing::Rgb>& p) {
      return p && p->r == 0x16 && p->g == 0x14 && p->b == 0x1f;
    };
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    std::string last;
    for (;;) {
      ASSERT_TRUE(grab(png)) << name;
      auto bytes = base::read_file(png);
      ASSERT_TRUE(bytes) << name;
      // The page's own background just inside the window's border, something else above it,
      // and the same picture twice running.
      const bool placed =
          is_page(testing::png_pixel(png, 20, 6)) && !is_page(testing::png_pixel(png, 20, 0));
      if (placed && *bytes == last) break;
      last = *bytes;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline)
          << name << ": the screen never settled on the panel";
    }
    if (const char* keep = std::getenv("WENDRO_TEST_PICTURES")) {
      std::error_code ec;
      std::filesystem::copy_file(png, std::string(keep) + "/" + name + ".png",
                                 std::filesystem::copy_options::overwrite_existing, ec);
    }
  }

  std::string calls() const {
    auto text = base::read_file(dir_ / "calls.log");
    return text ? *text : "";
  }

  testing::TempDir apps_, ui_;
};

TEST_F(SystemPanels, EachControlOfALaptopRunsItsToolAndShowsItsOutcome) {
  ASSERT_NO_FATAL_FAILURE(set_computer(kLaptopSteps, true));
  ASSERT_NO_FATAL_FAILURE(start_shell());

  // Network: the devices, then the networks in reach, the one in use first.
  ASSERT_NO_FATAL_FAILURE(cue("network"));
  ASSERT_TRUE(wait_echo("shown:network:")) << log_;
  EXPECT_EQ(echo_after("shown:network:"), "Home,Wired,Home,Cafe Corner,Neighbour:5G");
  ASSERT_NO_FATAL_FAILURE(picture("network", 380, 460));
  ASSERT_NO_FATAL_FAILURE(cue("network-act"));
  // The wired device's action runs until the stand-in hears the test's word.
  ASSERT_TRUE(wait_echo("running:enp3s0")) << log_;
  ASSERT_NO_FATAL_FAILURE(picture("network-running", 380, 460));
  ASSERT_TRUE(base::write_file_atomic(dir_ / "release", ""));
  ASSERT_TRUE(wait_echo("typed")) << log_;
  ASSERT_NO_FATAL_FAILURE(picture("network-password", 380, 460));
  ASSERT_NO_FATAL_FAILURE(cue("password-typed"));
  ASSERT_TRUE(wait_echo("acted:network")) << log_;
  ASSERT_NO_FATAL_FAILURE(picture("network-done", 380, 460));
  const std::vector<std::string> network_echoes = {
      "did:radio:true:\"",
      "did:enp3s0:true:Device enp3s0 has no cable plugged in.\"",
      "did:wlan0:true:\"",
      "did:Cafe Corner:true:\"",
      "form after open:false\"",
      "form:true:password:Password for Neighbour:5G\"",
      "did:Neighbour:5G:true:Wi-Fi passwords are 8 to 63 characters\"",
      "did:Neighbour:5G:true:\"",
      "kept:false:false\"",
  };
  for (const std::string& text : network_echoes) {
    EXPECT_NE(log_.find(echoed(text)), std::string::npos) << text << "\n" << log_;
  }
  EXPECT_NE(log_.find("wendro-shell: net.connect: Device enp3s0 has no cable plugged in.\n"),
            std::string::npos)
      << log_;

  // Sound: the volume read in the C form under the comma locale, the outputs, the default one
  // marked.
  ASSERT_NO_FATAL_FAILURE(cue("sound"));
  ASSERT_TRUE(wait_echo("shown:sound:")) << log_;
  EXPECT_EQ(echo_after("shown:sound:"), "40:40%:HDMI Output,✓Built-in Audio Analog Stereo");
  ASSERT_NO_FATAL_FAILURE(picture("sound", 360, 226));
  ASSERT_NO_FATAL_FAILURE(cue("sound-act"));
  ASSERT_TRUE(wait_echo("acted:sound")) << log_;
  for (const char* text : {"did:volume:true:\"", "did:mute:true:\"", "did:HDMI:true:\""}) {
    EXPECT_NE(log_.find(echoed(text)), std::string::npos) << text << "\n" << log_;
  }

  // Battery: 87.5 % read in the C form, discharging, and the backlight's slider.
  ASSERT_NO_FATAL_FAILURE(cue("battery"));
  ASSERT_TRUE(wait_echo("shown:battery:")) << log_;
  EXPECT_EQ(echo_after("shown:battery:"), "88%:On battery · 3.2 hours left:50:50%");
  ASSERT_NO_FATAL_FAILURE(picture("battery", 340, 168));
  ASSERT_NO_FATAL_FAILURE(cue("battery-act"));
  ASSERT_TRUE(wait_echo("acted:battery")) << log_;
  EXPECT_NE(log_.find(echoed("did:brightness:true:\"")), std::string::npos) << log_;

  // What each control ran, argument by argument; the password went through a file only.
  std::string ran = calls();
  const std::string file_arg = "[passwd-file] [";
  if (const std::size_t at = ran.find(file_arg); at != std::string::npos) {
    const std::size_t start = at + file_arg.size();
    ran.replace(start, ran.find(']', start) - start, "FILE");
  }
  EXPECT_EQ(ran,
            "nmcli [radio] [wifi] [off]\n"
            "nmcli [--wait] [30] [device] [connect] [enp3s0]\n"
            "nmcli [device] [disconnect] [wlan0]\n"
            "nmcli [--wait] [45] [device] [wifi] [connect] [Cafe Corner]\n"
            "nmcli [-t] [-f] [NAME] [connection] [show]\n"
            "nmcli [connection] [add] [type] [wifi] [con-name] [Neighbour:5G] [ssid] "
            "[Neighbour:5G] [wifi-sec.key-mgmt] [wpa-psk]\n"
            "nmcli [--wait] [45] [connection] [up] [id] [Neighbour:5G] [passwd-file] [FILE]\n"
            "wpctl [set-volume] [@DEFAULT_AUDIO_SINK@] [0.65]\n"
            "wpctl [set-mute] [@DEFAULT_AUDIO_SINK@] [toggle]\n"
            "wpctl [set-default] [45]\n"
            "brightnessctl [-c] [backlight] [set] [30%]\n");
  auto passwords = base::read_file(dir_ / "passwords");
  ASSERT_TRUE(passwords);
  EXPECT_EQ(*passwords, std::string("802-11-wireless-security.psk:") + kPassword + "\n");
  EXPECT_EQ(log_.find(kPassword), std::string::npos) << log_;
}

TEST_F(SystemPanels, ADesktopComputerShowsWhatItHas) {
  ASSERT_NO_FATAL_FAILURE(set_computer(kDesktopSteps, false));
  ASSERT_NO_FATAL_FAILURE(start_shell());
  // Wired only: no Wi-Fi switch and no list, in a panel of one device's height.
  ASSERT_NO_FATAL_FAILURE(cue("network"));
  ASSERT_TRUE(wait_echo("shown:network:")) << log_;
  EXPECT_EQ(echo_after("shown:network:"), "false:false:Wired connection 1");
  ASSERT_NO_FATAL_FAILURE(picture("desktop-network", 380, 120));
  ASSERT_NO_FATAL_FAILURE(cue("network-act"));
  ASSERT_TRUE(wait_echo("did:enp3s0:true:\"")) << log_;
  // One output: nothing to choose, its name beside the title.
  ASSERT_NO_FATAL_FAILURE(cue("sound"));
  ASSERT_TRUE(wait_echo("shown:sound:")) << log_;
  EXPECT_EQ(echo_after("shown:sound:"), "SoundSpeakers:false:0");
  ASSERT_NO_FATAL_FAILURE(picture("desktop-sound", 360, 112));
  ASSERT_NO_FATAL_FAILURE(cue("battery"));
  ASSERT_TRUE(wait_echo("shown:battery:")) << log_;
  EXPECT_EQ(echo_after("shown:battery:"), "This computer has no battery.:false");
  ASSERT_NO_FATAL_FAILURE(picture("desktop-battery", 340, 100));
  EXPECT_EQ(calls(), "nmcli [device] [disconnect] [enp3s0]\n");
}

}  // namespace
}  // namespace wendro::shell
