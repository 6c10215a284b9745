// The real shell with the real wendrod (fake backend) under headless sway, driven as a user
// would drive it. The test's copies of the panel, launcher and system pages echo what they
// receive as short unknown messages (read from the shell's "ignoring message" lines); the panel
// page also turns a notification titled "do {message}" into that message, and one titled
// "click {app id}" into a click on that window's button, so that the test decides when each
// click happens.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/child_process.hpp"
#include "base/file_io.hpp"
#include "shell/shell_sway_session.hpp"
#include "testing/test_env.hpp"

namespace wendro::shell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using test::count_of;
using test::on_path;

const char* const kPanelScript = R"JS(
const post = (m) => window.ipc.postMessage(JSON.stringify(m));
const echo = (text) => post({ type: "echo:" + text });
let windows = [];
window.addEventListener("resize", () => echo("height:" + window.innerHeight));
window.shell = { receive(m) {
  if (m.type === "notification") {
    const title = (m.notification && m.notification.title) || "";
    if (title.startsWith("do ")) post(JSON.parse(title.slice(3)));
    else if (title.startsWith("click ")) {
      const target = windows.find((w) => w.app_id === title.slice(6));
      if (target) post({ type: "toplevel.click", id: target.id });
    } else echo("notification:" + title);
    return;
  }
  if (m.type === "launcher") echo("launcher:" + m.open);
  else if (m.type === "toplevels") {
    windows = m.items;
    echo("toplevels:" + m.items.map((w) => w.app_id + "/" + w.title + (w.activated ? "*" : "") +
                                            (w.wendro ? "+" : "") + (w.icon ? "#" : "")).join(","));
  } else if (m.type === "notifications") echo("notifications:dnd=" + m.dnd + ":count=" + m.count);
  else if (m.type === "error") echo("error:" + m.message);
  else if (m.type === "updates") echo("updates height:" + window.innerHeight);
  else echo(m.type);
} };
post({ type: "ready" });
)JS";

const char* const kLauncherScript = R"JS(
const post = (m) => window.ipc.postMessage(JSON.stringify(m));
const echo = (text) => post({ type: "echo:" + text });
let opened = 0;
const size = () => echo("size:" + window.innerWidth + "x" + window.innerHeight);
window.addEventListener("resize", size);
window.shell = { receive(m) {
  if (m.type === "launcher") {
    echo("launcher:" + m.open);
    if (m.open) {
      setTimeout(size, 300);
      // The second time the launcher opens, the user picks the Files app.
      if (++opened === 2) post({ type: "launch", id: "files" });
    }
  } else if (m.type === "apps") {
    echo("apps:" + m.items.map((a) => a.id).join(",") + (m.error ? " error" : ""));
  } else if (m.type === "status") {
    echo("status:" + (m.status.problem === undefined ? "ok" : "problem " + m.status.problem));
  } else echo(m.type);
} };
post({ type: "ready" });
)JS";

/// The system page keeps its own handlers; the echo reports the window's size after each
/// panel push (and on every resize), and `extra` may answer a panel as the user would.
std::string system_echo(const std::string& extra) {
  return "<script>(function () { const own = window.shell.receive;\n"
         "const post = (m) => window.ipc.postMessage(JSON.stringify(m));\n"
         "const echo = (text) => post({ type: \"echo:\" + text });\n"
         "let panel = \"\";\n"
         "const size = () => echo(\"size:\" + panel + \":\" + window.innerWidth + \"x\" +\n"
         "                        window.innerHeight);\n"
         "window.addEventListener(\"resize\", size);\n"
         "document.addEventListener(\"visibilitychange\",\n"
         "    () => echo(\"visible:\" + document.visibilityState));\n"
         "window.shell.receive = (m) => { own(m);\n"
         "  if (m.type === \"panel\") { panel = m.panel; echo(\"panel:\" + m.panel);\n"
         "    setTimeout(size, 300);\n" +
         extra +
         "\n  } else if (m.type === \"notifications\") echo(\"notifications:dnd=\" + m.dnd);\n"
         "  else if (m.type === \"error\") echo(\"error:\" + m.message);\n"
         "  else echo(m.type); }; })();\n"
         "</script>\n</body>";
}

/// A surface's echo as the shell logs it.
std::string echoed(const std::string& surface, const std::string& text) {
  return surface + ": ignoring message {\"type\":\"echo:" + text + "\"}";
}

/// Every window of a sway tree: (app id, focused).
void collect_views(const json& node, std::vector<std::pair<std::string, bool>>& views) {
  if (!node.is_object()) return;
  if (node.contains("app_id") && node["app_id"].is_string()) {
    views.emplace_back(node["app_id"].get<std::string>(), node.value("focused", false));
  }
  for (const char* key : {"nodes", "floating_nodes"}) {
    if (node.contains(key)) {
      for (const json& child : node[key]) collect_views(child, views);
    }
  }
}

class ShellWithDaemon : public test::ShellSwaySession {
 protected:
  void SetUp() override {
    test::ShellSwaySession::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!on_path("python3")) GTEST_SKIP() << "python3 missing";
    for (const char* program : {"wendrod", "wendroctl", "wendro-host"}) {
      if (::access(testing::program(program).c_str(), X_OK) != 0) {
        GTEST_SKIP() << program << " is not built";
      }
    }
    test::copy_test_parts_and_pages(apps_.path(), ui_.path());
    ASSERT_TRUE(base::write_file_atomic(apps_ / "shell-panel/src/echo.js", kPanelScript));
    ASSERT_TRUE(base::write_file_atomic(apps_ / "shell-launcher/src/echo.js", kLauncherScript));
    ASSERT_NO_FATAL_FAILURE(set_system_script(""));
    for (const char* name : {"run", "data", "home"}) {
      ASSERT_EQ(::mkdir((dir_ / name).c_str(), 0700), 0);
    }
    // The session's compositor stand-in records how it was asked to end, and which windows
    // were still there at that moment.
    ASSERT_TRUE(base::write_file_atomic(
        dir_ / "bin/labwc",
        "#!/bin/sh\nswaymsg -s '" + sway_socket() + "' -t get_tree > '" + (dir_ / "labwc.tree") +
            "'\nprintf '%s\\n' \"$*\" > '" + (dir_ / "labwc.argv") + "'\n",
        0755));
    // The computer's status tools and login1 answer nothing, so every panel has its plain
    // size; a virtual machine offers no suspend.
    for (const char* tool : {"nmcli", "wpctl", "upower", "brightnessctl", "busctl"}) {
      ASSERT_TRUE(base::write_file_atomic(dir_ / ("bin/" + std::string(tool)),
                                          "#!/bin/sh\nexit 1\n", 0755));
    }
    ASSERT_TRUE(
        base::write_file_atomic(dir_ / "bin/systemd-detect-virt", "#!/bin/sh\nexit 0\n", 0755));
    ASSERT_NO_FATAL_FAILURE(start_daemon());
  }

  void TearDown() override {
    if (shell_ && !shell_->try_wait()) {
      shell_->kill(SIGTERM);
      (void)shell_->wait();
    }
    windows_.clear();
    if (daemon_ && !daemon_->try_wait()) {
      daemon_->kill(SIGTERM);
      (void)daemon_->wait();
    }
  }

  void set_system_script(const std::string& extra) {
    auto page = base::read_file(testing::source_dir() + "/shell/ui/system.html");
    ASSERT_TRUE(page);
    std::string text = *page;
    text.replace(text.rfind("</body>"), 7, system_echo(extra));
    ASSERT_TRUE(base::write_file_atomic(ui_ / "system.html", text));
  }

  std::string socket() const { return dir_ / "run/wendrod.sock"; }

  void start_daemon() {
    base::ChildSpec spec;
    spec.argv = {"sh", "-c", "exec \"$0\" 2>\"$1\"", testing::program("wendrod"),
                 dir_ / "wendrod.log"};
    spec.env_overrides = {"WENDRO_SOCKET=" + socket(),
                          // The session's runtime folder, which holds the compositor's socket
                          // that the app sandbox passes on.
                          "XDG_RUNTIME_DIR=" + runtime_,
                          "XDG_DATA_HOME=" + (dir_ / "data"),
                          "HOME=" + (dir_ / "home"),
                          "WENDRO_APPS_PATH=" + (dir_ / "data/wendro/apps") + ":" +
                              testing::source_dir() + "/apps",
                          "WENDRO_BACKEND=fake",
                          "WENDRO_HOST_BIN=" + testing::program("wendro-host"),
                          "WAYLAND_DISPLAY=" + display_,
                          "GDK_BACKEND=wayland"};
    auto started = base::Child::spawn(spec);
    ASSERT_TRUE(started) << started.error().to_string();
    daemon_.emplace(std::move(started).value());
    const auto deadline = Clock::now() + 120s;
    while (!ctl({"ping"})) {
      ASSERT_LT(Clock::now(), deadline) << "wendrod did not answer\n" << daemon_log();
      ASSERT_FALSE(daemon_->try_wait()) << "wendrod stopped\n" << daemon_log();
      std::this_thread::sleep_for(100ms);
    }
  }

  std::string daemon_log() const {
    auto text = base::read_file(dir_ / "wendrod.log");
    return text ? *text : "";
  }

  /// Runs wendroctl against the test's daemon; whether it succeeded.
  bool ctl(const std::vector<std::string>& args) {
    base::ChildSpec spec;
    spec.argv = {testing::program("wendroctl")};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.env_overrides = {"WENDRO_SOCKET=" + socket()};
    spec.out = base::Stdio::kNull;
    spec.err = base::Stdio::kNull;
    auto run = base::run_captured(spec, {}, 20s);
    return run && run->status.success();
  }

  /// A "do" or "click" notification the panel page turns into a user's click.
  void click(const std::string& what) { ASSERT_TRUE(ctl({"notify", what})) << what; }

  void start_shell() {
    // A labwc session as far as log-out can tell: the stand-in on PATH answers "--exit".
    ASSERT_TRUE(spawn_shell(apps_.path(), ui_.path(), socket(), {}, {"LABWC_PID=1"})) << log_;
    for (const std::string& line :
         {std::string("wendro-shell: panel ready"), std::string("wendro-shell: launcher ready"),
          std::string("wendro-shell: system ready"),
          echoed("panel", "notifications:dnd=false:count=0")}) {
      ASSERT_TRUE(read_until_line(line)) << line << "\n" << log_ << daemon_log();
    }
    // The event stream's first event shows the subscription is up, so that notifications
    // sent from now on reach the panel.
    ASSERT_TRUE(read_until_line(echoed("panel", "usage"))) << log_ << daemon_log();
  }

  /// Starts a small GTK window with the given app id and title; it ends when it is closed.
  /// An "overlay" is a layer surface that takes the keyboard for itself; a "stubborn" window
  /// refuses to close.
  void open_window(const std::string& app_id, const std::string& title,
                   const std::string& kind = "window") {
    base::ChildSpec spec;
    spec.argv = {"python3", "-c",
                 "import sys, gi; gi.require_version('Gtk', '3.0')\n"
                 "from gi.repository import Gtk, GLib\n"
                 "GLib.set_prgname(sys.argv[1])\n"
                 "w = Gtk.Window(title=sys.argv[2]); w.connect('destroy', Gtk.main_quit)\n"
                 "if sys.argv[3] == 'overlay':\n"
                 "  gi.require_version('GtkLayerShell', '0.1')\n"
                 "  from gi.repository import GtkLayerShell as L\n"
                 "  L.init_for_window(w); L.set_layer(w, L.Layer.OVERLAY)\n"
                 "  L.set_keyboard_interactivity(w, True); w.set_size_request(200, 100)\n"
                 "if sys.argv[3] == 'stubborn': w.connect('delete-event', lambda *a: True)\n"
                 "w.show_all(); Gtk.main()\n",
                 app_id, title, kind};
    spec.env_overrides = {"WAYLAND_DISPLAY=" + display_, "GDK_BACKEND=wayland"};
    spec.err = base::Stdio::kNull;
    auto started = base::Child::spawn(spec);
    ASSERT_TRUE(started) << started.error().to_string();
    windows_.push_back(std::move(started).value());
  }

  std::vector<std::pair<std::string, bool>> sway_views() {
    std::vector<std::pair<std::string, bool>> views;
    collect_views(json::parse(swaymsg({"-t", "get_tree"}), nullptr, false), views);
    return views;
  }

  /// Polls the sway tree until `check` holds for its windows (a minute at most).
  bool wait_for_views(
      const std::function<bool(const std::vector<std::pair<std::string, bool>>&)>& check) {
    const auto deadline = Clock::now() + 60s;
    while (Clock::now() < deadline) {
      if (check(sway_views())) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  testing::TempDir apps_, ui_;
  std::optional<base::Child> daemon_;
  std::vector<base::Child> windows_;
};

TEST_F(ShellWithDaemon, LauncherClosesOnFocusOutAndLaunchesARealApp) {
  ASSERT_NO_FATAL_FAILURE(start_shell());
  // The panel hears at once that the launcher is closed; each open and close follows.
  const std::string opened = echoed("panel", "launcher:true");
  const std::string closed = echoed("panel", "launcher:false");
  ASSERT_TRUE(read_until_count(closed, 1)) << log_;
  // Keyboard focus comes and goes only while the seat has a keyboard: a virtual one that
  // types nothing.
  if (!on_path("wtype")) GTEST_SKIP() << "wtype missing";
  base::ChildSpec keyboard_spec;
  keyboard_spec.argv = {"wtype", "-s", "15000"};
  keyboard_spec.env_overrides = {"WAYLAND_DISPLAY=" + display_};
  auto keyboard = base::Child::spawn(keyboard_spec);
  ASSERT_TRUE(keyboard) << keyboard.error().to_string();
  windows_.push_back(std::move(keyboard).value());
  const auto keyboard_deadline = Clock::now() + 60s;
  while (swaymsg({"-t", "get_inputs"}).find("\"keyboard\"") == std::string::npos) {
    ASSERT_LT(Clock::now(), keyboard_deadline) << "the virtual keyboard never showed up";
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_NO_FATAL_FAILURE(click(R"(do {"type":"launcher.toggle"})"));
  ASSERT_TRUE(read_until_count(opened, 1)) << log_;
  EXPECT_TRUE(read_until_line(echoed("launcher", "launcher:true"))) << log_;
  // The launcher lists the daemon's apps without the shell's own parts, and the fake backend
  // is ready.
  ASSERT_TRUE(read_until_line(echoed("launcher", "status:ok"))) << log_;
  const std::size_t apps_at = log_.rfind("launcher: ignoring message {\"type\":\"echo:apps:");
  ASSERT_NE(apps_at, std::string::npos) << log_;
  const std::string apps = log_.substr(apps_at, log_.find('\n', apps_at) - apps_at);
  EXPECT_NE(apps.find("files"), std::string::npos) << apps;
  EXPECT_NE(apps.find("settings"), std::string::npos) << apps;
  EXPECT_EQ(apps.find("shell-"), std::string::npos) << apps;
  EXPECT_EQ(apps.find(" error"), std::string::npos) << apps;

  // Another window takes the keyboard: the launcher closes itself. (The compositor keeps the
  // keyboard on a layer surface that holds it while ordinary windows come and go, so the
  // thief is an overlay that asks for the keyboard outright.)
  ASSERT_NO_FATAL_FAILURE(open_window("probe.thief", "Focus thief", "overlay"));
  ASSERT_TRUE(read_until_count(closed, 2)) << log_;

  // Opened again, the user picks Files: the launcher closes and the app's window appears.
  ASSERT_NO_FATAL_FAILURE(click(R"(do {"type":"launcher.toggle"})"));
  ASSERT_TRUE(read_until_line("wendro-shell: launched files (pid ")) << log_ << daemon_log();
  EXPECT_TRUE(read_until_count(closed, 3)) << log_;
  EXPECT_EQ(count_of(log_, opened), 2u) << log_;
  EXPECT_TRUE(wait_for_views([](const auto& views) {
    for (const auto& [app_id, focused] : views) {
      if (app_id == "wendro.files") return true;
    }
    return false;
  })) << daemon_log();
  // On the panel the window is the Files app's, with its icon.
  EXPECT_TRUE(read_until_line(echoed("panel", "toplevels:wendro.files/Files+#"))) << log_;
}

TEST_F(ShellWithDaemon, WindowListFollowsClicksAndLogOutClosesEveryWindow) {
  ASSERT_NO_FATAL_FAILURE(set_system_script(
      "if (m.panel === \"power\") post({ type: \"system.do\", action: \"logout\" });"));
  ASSERT_NO_FATAL_FAILURE(start_shell());
  ASSERT_TRUE(read_until_line(echoed("panel", "toplevels:"))) << "no windows yet\n" << log_;

  ASSERT_NO_FATAL_FAILURE(open_window("wendro.notes", "Notes probe"));
  ASSERT_TRUE(read_until_line(echoed("panel", "toplevels:wendro.notes/Notes probe*+"))) << log_;
  ASSERT_NO_FATAL_FAILURE(open_window("probe.other", "Other probe"));
  ASSERT_TRUE(read_until_line(
      echoed("panel", "toplevels:wendro.notes/Notes probe+,probe.other/Other probe*")))
      << log_;
  // The panel hears of a window only once its title, app id and state came together.
  for (std::size_t at = log_.find("echo:toplevels:"); at != std::string::npos;
       at = log_.find("echo:toplevels:", at + 1)) {
    const std::size_t start = at + 15;
    const std::string items = log_.substr(start, log_.find('"', start) - start);
    SCOPED_TRACE(items);
    EXPECT_EQ(items.find("/,"), std::string::npos);
    EXPECT_NE(items.back(), '/');
    EXPECT_EQ(items.find(",/"), std::string::npos);
    EXPECT_NE(items.front(), '/');
  }

  // A click on the background window's button brings it to the front.
  ASSERT_NO_FATAL_FAILURE(click("click wendro.notes"));
  ASSERT_TRUE(read_until_line(
      echoed("panel", "toplevels:wendro.notes/Notes probe*+,probe.other/Other probe")))
      << log_;
  EXPECT_TRUE(wait_for_views([](const auto& views) {
    for (const auto& [app_id, focused] : views) {
      if (app_id == "wendro.notes") return focused;
    }
    return false;
  }));

  // Log out from the power menu: both windows are asked to close, and only once they are
  // gone is the compositor asked to end the session.
  ASSERT_TRUE(ctl({"session", "power-menu"}));
  ASSERT_TRUE(read_until_line("wendro-shell: logout: asked 2 window(s) to close")) << log_;
  ASSERT_TRUE(read_until_line("wendro-shell: log out\n")) << log_;
  EXPECT_LT(log_.find("asked 2 window(s) to close"), log_.find("wendro-shell: log out\n"));
  EXPECT_EQ(log_.find("still open; going ahead"), std::string::npos) << log_;
  for (base::Child& window : windows_) {
    auto ended = window.wait();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->success()) << ended->describe();
  }
  auto argv = base::read_file(dir_ / "labwc.argv");
  ASSERT_TRUE(argv) << log_;
  EXPECT_EQ(*argv, "--exit\n");
  auto tree = base::read_file(dir_ / "labwc.tree");
  ASSERT_TRUE(tree);
  std::vector<std::pair<std::string, bool>> views;
  collect_views(json::parse(*tree, nullptr, false), views);
  EXPECT_TRUE(views.empty()) << "windows left when the session ended:\n" << *tree;
  EXPECT_EQ(count_of(log_, "wendro-shell: log out\n"), 1u) << log_;
}

TEST_F(ShellWithDaemon, LogOutGoesAheadPastAWindowThatStaysOpen) {
  ASSERT_NO_FATAL_FAILURE(set_system_script(
      "if (m.panel === \"power\") post({ type: \"system.do\", action: \"logout\" });"));
  ASSERT_NO_FATAL_FAILURE(start_shell());
  ASSERT_NO_FATAL_FAILURE(open_window("probe.stubborn", "Unsaved work", "stubborn"));
  ASSERT_TRUE(read_until_line(echoed("panel", "toplevels:probe.stubborn/Unsaved work*")))
      << log_;
  ASSERT_TRUE(ctl({"session", "power-menu"}));
  ASSERT_TRUE(read_until_line("wendro-shell: log out\n")) << log_;
  const std::size_t asked = log_.find("wendro-shell: logout: asked 1 window(s) to close");
  const std::size_t ahead = log_.find("wendro-shell: logout: 1 window(s) still open; going ahead");
  ASSERT_NE(asked, std::string::npos) << log_;
  ASSERT_NE(ahead, std::string::npos) << log_;
  EXPECT_LT(asked, ahead);
  EXPECT_LT(ahead, log_.find("wendro-shell: log out\n"));
  EXPECT_FALSE(windows_.front().try_wait()) << "the window chose to stay";
  auto tree = base::read_file(dir_ / "labwc.tree");
  ASSERT_TRUE(tree);
  EXPECT_NE(tree->find("Unsaved work"), std::string::npos) << *tree;
}

TEST_F(ShellWithDaemon, SystemPanelSizesAndPartClamps) {
  // Part windows outside the clamps: the panel asks for 500 pixels (at most 96), the launcher
  // for 150 by 5000 (at least 280 wide, at most 900 high).
  ASSERT_TRUE(base::write_file_atomic(apps_ / "shell-panel/manifest.toml",
                                      "id = \"shell-panel\"\nname = \"Test panel\"\n"
                                      "version = \"1.0.1\"\nentry = \"src/index.html\"\n\n"
                                      "[window]\nwidth = 400\nheight = 500\n"));
  ASSERT_TRUE(base::write_file_atomic(apps_ / "shell-launcher/manifest.toml",
                                      "id = \"shell-launcher\"\nname = \"Test launcher\"\n"
                                      "version = \"1.0.2\"\nentry = \"src/index.html\"\n\n"
                                      "[window]\nwidth = 150\nheight = 5000\n"));
  // The system page may change panels but not open the launcher.
  ASSERT_NO_FATAL_FAILURE(set_system_script(
      "if (m.panel === \"battery\") post({ type: \"launcher.toggle\" });"));
  ASSERT_NO_FATAL_FAILURE(start_shell());
  EXPECT_TRUE(read_until([](const std::string& log) {
    return log.find(echoed("panel", "height:96")) != log.npos ||
           log.find(echoed("panel", "updates height:96")) != log.npos;
  })) << log_;
  ASSERT_NO_FATAL_FAILURE(click(R"(do {"type":"launcher.toggle"})"));
  EXPECT_TRUE(read_until_line(echoed("launcher", "size:280x900"))) << log_;
  ASSERT_NO_FATAL_FAILURE(click(R"(do {"type":"launcher.toggle"})"));
  ASSERT_TRUE(read_until_line(echoed("launcher", "launcher:false"))) << log_;

  // Each panel at its own size; the status tools answer nothing, which gives sound and battery
  // their small heights and leaves the network panel at its default.
  ASSERT_TRUE(ctl({"session", "power-menu"}));
  EXPECT_TRUE(read_until_line(echoed("system", "size:power:600x236"))) << log_;
  struct Case {
    const char* panel;
    const char* size;
  };
  const Case cases[] = {
      {"tasks", "440x440"},   {"sound", "360x112"},         {"network", "380x460"},
      {"battery", "340x100"}, {"notifications", "400x480"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.panel);
    ASSERT_NO_FATAL_FAILURE(
        click("do {\"type\":\"system.open\",\"panel\":\"" + std::string(c.panel) + "\"}"));
    EXPECT_TRUE(read_until_line(echoed("system", "size:" + std::string(c.panel) + ":" + c.size)))
        << log_;
  }
  EXPECT_EQ(count_of(log_, echoed("system", "panel:notifications")), 1u);
  EXPECT_NE(log_.find("wendro-shell: system may not send {\"type\":\"launcher.toggle\"}"),
            std::string::npos)
      << log_;
  EXPECT_EQ(count_of(log_, echoed("launcher", "launcher:true")), 1u) << log_;

  // The same panel again closes the window; an unknown one changes nothing; the power menu
  // opens every time it is asked for.
  ASSERT_NO_FATAL_FAILURE(click(R"(do {"type":"system.open","panel":"notifications"})"));
  EXPECT_TRUE(read_until_line(echoed("system", "visible:hidden"))) << log_;
  ASSERT_NO_FATAL_FAILURE(click(R"(do {"type":"system.open","panel":"bogus"})"));
  EXPECT_TRUE(read_until_line("wendro-shell: system.open: unknown panel \"bogus\"")) << log_;
  EXPECT_EQ(count_of(log_, echoed("system", "panel:notifications")), 1u) << log_;
  ASSERT_TRUE(ctl({"session", "power-menu"}));
  ASSERT_TRUE(ctl({"session", "power-menu"}));
  EXPECT_TRUE(read_until([](const std::string& log) {
    return count_of(log, echoed("system", "panel:power")) == 3;
  })) << log_;
  EXPECT_TRUE(read_until_line(echoed("system", "size:power:600x236"))) << log_;
}

TEST_F(ShellWithDaemon, DoNotDisturbLandsInTheDaemon) {
  // A user who toggles quickly: on, off, on. The last one is what the daemon keeps.
  ASSERT_NO_FATAL_FAILURE(set_system_script(
      "if (m.panel === \"notifications\") for (const on of [true, false, true])\n"
      "  post({ type: \"system.do\", action: \"dnd.set\", arg: { on } });"));
  ASSERT_NO_FATAL_FAILURE(start_shell());
  ASSERT_NO_FATAL_FAILURE(click(R"(do {"type":"system.open","panel":"notifications"})"));
  ASSERT_TRUE(read_until([](const std::string& log) {
    return count_of(log, echoed("system", "notifications:dnd=true")) >= 2;
  })) << log_;
  const std::string settings_file = dir_ / "data/wendro/settings.json";
  auto stored = [&]() -> std::optional<bool> {
    auto text = base::read_file(settings_file);
    if (!text) return std::nullopt;
    json settings = json::parse(*text, nullptr, false);
    if (!settings.is_object() || !settings.contains("do_not_disturb") ||
        !settings["do_not_disturb"].is_boolean()) {
      return std::nullopt;
    }
    return settings["do_not_disturb"].get<bool>();
  };
  const auto deadline = Clock::now() + 60s;
  while (stored() != std::optional<bool>(true) && Clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(stored(), std::optional<bool>(true)) << daemon_log();
  // Whatever saves were still under way have landed by now, in order.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(stored(), std::optional<bool>(true)) << daemon_log();
  EXPECT_EQ(log_.find("system: ignoring message {\"type\":\"echo:error:"), std::string::npos)
      << log_;

  // With do-not-disturb on, a notification is counted but not shown on the panel.
  ASSERT_TRUE(ctl({"notify", "Quiet please"}));
  EXPECT_TRUE(read_until_line(echoed("panel", "notifications:dnd=true:count=2"))) << log_;
  (void)read_until([](const std::string&) { return false; }, 1s);
  EXPECT_EQ(log_.find("echo:notification:Quiet please"), std::string::npos) << log_;
}

}  // namespace
}  // namespace wendro::shell
