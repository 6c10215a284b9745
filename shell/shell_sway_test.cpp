// The real shell under headless sway: its layer surfaces paint and its pages report ready.

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <optional>
#include <thread>

#include "base/child_process.hpp"
#include "base/file_io.hpp"
#include "shell/scripted_daemon.hpp"
#include "shell/window_list.hpp"
#include "shell/shell_state.hpp"
#include "shell/shell_sway_session.hpp"
#include "testing/png_colours.hpp"
#include "testing/screen_picture.hpp"
#include "testing/test_env.hpp"

namespace wendro::shell {
namespace {

using namespace std::chrono_literals;

using test::count_of;
using test::on_path;

// Runs the real shell against the stock test parts, or against the packages a test puts in
// `apps_path_`. The tests follow the shell through its log: a fixture page answers a push with an
// "echo:" message, the shell doesn't know that type and logs that it ignores it, and this line
// shows that the push went to the page and back.
class ShellUnderSway : public test::ShellSwaySession {
 protected:
  // Starts the shell and collects its log until every line in `wanted` has appeared.
  std::string run_shell_until(const std::vector<std::string>& wanted,
                              std::vector<std::string> args = {}) {
    // Nothing listens on `none.sock` unless the test itself starts a scripted daemon there, so by
    // default the shell runs with its daemon away.
    return start_shell_until(
        wanted,
        apps_path_.empty() ? testing::source_dir() + "/shell/testdata/apps" : apps_path_,
        dir_ / "none.sock", args);
  }

  std::string apps_path_;  ///< the part packages, when not the stock fixtures
};

// Covers a start without a daemon: the surfaces report ready, the parts echo their first pushes,
// the default idle times apply, and the colours of two parts really reach the screen.
TEST_F(ShellUnderSway, PanelPaintsAndPagesReportReady) {
  const std::string log = run_shell_until(
      {"wendro-shell: panel ready", "wendro-shell: launcher ready", "wendro-shell: desktop ready",
       "wendro-shell: prompt ready", "wendro-shell: system ready", "wendro-shell: osd ready",
       "panel: ignoring message {\"type\":\"echo:updates\"}",
       "launcher: ignoring message {\"type\":\"echo:apps\"}",
       "desktop: ignoring message {\"type\":\"echo:desktop\"}"});
  EXPECT_NE(log.find("wendro-shell: starting"), std::string::npos) << log;
  EXPECT_NE(log.find("wendro-shell: shell-panel 1.0.1 from "), std::string::npos) << log;
  // Sway offers a window list, so the shell must not log that it has none.
  EXPECT_EQ(log.find("no window list"), std::string::npos) << log;
  EXPECT_NE(log.find("wendro-shell: idle: lock after 10 min, screen off after 15 min (0 = never)"),
            std::string::npos)
      << "the daemon is away: the default idle times apply\n"
      << log;
  for (const char* line : {"panel ready", "launcher ready", "desktop ready", "osd ready",
                           "launcher: ignoring message {\"type\":\"echo:apps\"}",
                           "desktop: ignoring message {\"type\":\"echo:desktop\"}"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  // The fixture panel's page is red and sits on the bottom edge; the desktop's is green. The
  // pages' first frames reach the compositor some time after they said they were ready, so
  // pictures are taken until both show (or a generous time has passed).
  const std::string picture = dir_ / "shot.png";
  // One attempt: take a picture and look at two points. A negative row counts from the bottom, so
  // (10, -5) lies in the panel and the centre lies in the desktop. A picture that can't be taken
  // or read counts as not painted yet. The limits of 200 and 50 leave room for small differences
  // in colour.
  auto painted = [&] {
    if (!testing::take_screen_picture(display_, picture)) return false;
    const std::optional<testing::Rgb> edge = testing::png_pixel(picture, 10, -5);
    const std::optional<testing::Rgb> centre = testing::png_centre_pixel(picture);
    return edge && centre && edge->r > 200 && edge->g < 50 && edge->b < 50 && centre->r < 50 &&
           centre->g > 200 && centre->b < 50;
  };
  // This minute is separate from the time already spent waiting for the log.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!painted() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(200ms);
  }
  // The last picture is read again with one check per channel, so a failure names the value that
  // was wrong and not just a time-out.
  const std::optional<testing::Rgb> pixel = testing::png_pixel(picture, 10, -5);
  ASSERT_TRUE(pixel) << "unreadable picture";
  EXPECT_GT(pixel->r, 200);
  EXPECT_LT(pixel->g, 50);
  EXPECT_LT(pixel->b, 50);
  const std::optional<testing::Rgb> middle = testing::png_centre_pixel(picture);
  ASSERT_TRUE(middle);
  EXPECT_LT(middle->r, 50);
  EXPECT_GT(middle->g, 200);
  EXPECT_LT(middle->b, 50);
}

// Plays a daemon that answers the shell's start-up calls and then sends four events on the
// subscription. The log must show a job reaching the panel, an updated part being reloaded and an
// unknown event being reported.
TEST_F(ShellUnderSway, DaemonEventsReachThePages) {
  using nlohmann::json;
  // The daemon takes the socket path that `run_shell_until` passes to the shell, and it must exist
  // before the shell starts. A request is one line of JSON, and its reply repeats the `id`.
  ScriptedDaemon daemon(dir_ / "none.sock", [](const std::string& line) -> std::string {
    json request = json::parse(line);
    auto reply = [&](json result) {
      return json{{"jsonrpc", "2.0"}, {"id", request["id"]}, {"result", result}}.dump() + "\n";
    };
    const std::string method = request["method"];
    if (method == "apps.list") return reply(json::array());
    if (method == "settings.get") {
      // Zero minutes turns both idle actions off, which the log line about idle lock checks below.
      // Do-not-disturb is on from the start, so the notification event must not show up on the
      // panel.
      return reply({{"settings", {{"lock_after_minutes", 0}, {"screen_off_after_minutes", 0},
                                  {"do_not_disturb", true}}}});
    }
    if (method != "events.subscribe") return reply(nullptr);
    // The pages are ready well before these arrive.
    std::this_thread::sleep_for(1500ms);
    // The reply to the subscription comes first, and the events follow on the same connection.
    // Events are notifications without an `id`. The unknown one stands last, so its log line comes
    // after the other three were sent.
    std::string lines = reply(true);
    for (json event : {json{{"type", "job"}, {"job", {{"id", 5}, {"state", "running"}, {"elapsed_ms", 100}}}},
                       json{{"type", "notification"}, {"notification", {{"title", "Hi"}}}},
                       json{{"type", "app.updated"}, {"app_id", "shell-desktop"}},
                       json{{"type", "surprise"}}}) {
      lines += json{{"jsonrpc", "2.0"}, {"method", "event"}, {"params", event}}.dump() + "\n";
    }
    return lines;
  });
  daemon.linger(3s);
  const std::string log = run_shell_until(
      {"panel: ignoring message {\"type\":\"echo:job\"}",
       "wendro-shell: shell-desktop is now 1.0.2; reloading",
       "wendro-shell: unknown event Some(\"surprise\")"});
  for (const char* line : {"wendro-shell: idle lock and screen-off are off",
                           "panel: ignoring message {\"type\":\"echo:job\"}",
                           "wendro-shell: shell-desktop is now 1.0.2; reloading",
                           "wendro-shell: unknown event Some(\"surprise\")"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  // The closing quote matters: "echo:notifications", the echo of the summary with the unread
  // count, may appear and doesn't match this text.
  EXPECT_EQ(log.find("echo:notification\""), std::string::npos)
      << "do-not-disturb keeps the notification itself off the panel\n"
      << log;
}

TEST_F(ShellUnderSway, SafeModeShowsTheDialog) {
  // With no daemon the app list can't be fetched. The safe page must come up all the same, the
  // panel must be told of safe mode, and the failed call must be logged.
  const std::string log =
      run_shell_until({"wendro-shell: safe ready", "panel: ignoring message {\"type\":\"echo:safe-mode\"}",
                       "wendro-shell: safe mode: apps.list: wendrod is not running"},
                      {"--safe"});
  EXPECT_NE(log.find("wendro-shell: SAFE MODE: Safe mode was requested (--safe)."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("wendro-shell: safe ready"), std::string::npos) << log;
  EXPECT_NE(log.find("panel: ignoring message {\"type\":\"echo:safe-mode\"}"), std::string::npos)
      << log;
  EXPECT_NE(log.find("wendro-shell: safe mode: apps.list: wendrod is not running"),
            std::string::npos)
      << log;
}

// The shell's own pages share one web process, each with its own message channel: what a page
// posts still comes from that page, and is held to that page's rights.
TEST_F(ShellUnderSway, SharedPagesKeepTheirOwnSender) {
  // The test rewrites four pages, so it works on its own copy of them.
  const std::string ui = dir_ / "ui";
  std::filesystem::copy(testing::source_dir() + "/shell/ui", ui,
                        std::filesystem::copy_options::recursive);
  struct Page {
    const char* name;
    // The ids differ so that the daemon's record shows which page a decision came from.
    int decision;  // the id of the permission decision it sends
  };
  const Page pages[] = {{"prompt", 1}, {"system", 2}, {"osd", 3}, {"safe", 4}};
  // The four pages run the same script: report ready, send an echo with their own name, then try
  // to decide a permission. Only the sender differs, so a mixed-up channel would show as a wrong
  // name in the log or a wrong id at the daemon.
  for (const Page& page : pages) {
    ASSERT_TRUE(base::write_file_atomic(
        ui + "/" + page.name + ".html",
        "<!doctype html><script>\n"
        "const post = (m) => window.ipc.postMessage(JSON.stringify(m));\n"
        "post({ type: \"ready\" });\n"
        "post({ type: \"echo:from " + std::string(page.name) + "\" });\n"
        "post({ type: \"permission.decide\", id: " + std::to_string(page.decision) +
            ", allow: false });\n"
        "</script>\n"));
  }
  // The daemon notes the decisions that reach it.
  std::mutex mutex;
  std::vector<nlohmann::json> decisions;
  ScriptedDaemon daemon(dir_ / "daemon.sock", [&](const std::string& line) -> std::string {
    nlohmann::json request = nlohmann::json::parse(line);
    if (request["method"] == "permissions.decide") {
      std::lock_guard<std::mutex> lock(mutex);
      decisions.push_back(request["params"]);
    }
    // The shell reads the app list as an array, so this one method can't be answered with null.
    nlohmann::json result = request["method"] == "apps.list" ? nlohmann::json::array() : nullptr;
    return nlohmann::json{{"jsonrpc", "2.0"}, {"id", request["id"]}, {"result", result}}.dump() +
           "\n";
  });
  auto decided = [&] {
    // The copy is made under the lock, so the caller can look at it without holding it.
    std::lock_guard<std::mutex> lock(mutex);
    return decisions;
  };
  // Without `--safe` there would be no safe surface and the fourth page would not load.
  ASSERT_TRUE(spawn_shell(testing::source_dir() + "/shell/testdata/apps", ui,
                          dir_ / "daemon.sock", {"--safe"}))
      << log_;
  std::vector<std::string> wanted = {"wendro-shell: panel ready", "wendro-shell: launcher ready",
                                     "wendro-shell: desktop ready"};
  for (const Page& page : pages) {
    wanted.push_back(std::string(page.name) + ": ignoring message {\"type\":\"echo:from " +
                     page.name + "\"}");
    // The prompt is the one page allowed to decide, so the other three must each be refused, with
    // their own id in the log line.
    if (std::string(page.name) != "prompt") {
      wanted.push_back(std::string(page.name) +
                       " may not send {\"type\":\"permission.decide\",\"id\":" +
                       std::to_string(page.decision) + ",\"allow\":false}");
    }
  }
  // The accepted decision shows at the daemon and the refusals show in the log, so the wait covers
  // both. Once it ends, the forbidden decisions have already been turned down and can't be merely
  // late.
  ASSERT_TRUE(read_until([&](const std::string& log) {
    return !decided().empty() &&
           std::all_of(wanted.begin(), wanted.end(),
                       [&](const std::string& line) { return log.find(line) != log.npos; });
  })) << log_;
  // Only the prompt's own decision went on to the daemon.
  EXPECT_EQ(log_.find("prompt may not send"), std::string::npos) << log_;
  // Object keys are written in sorted order, so "allow" comes before "id" whatever order the page
  // used. The message's `type` is not passed on.
  EXPECT_EQ(nlohmann::json(decided()).dump(), R"([{"allow":false,"id":1}])");

  // Three part processes and one for the four pages of the shell's own.
  std::size_t web_processes = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    // Entries that aren't processes, and processes that have just ended, give no line and are
    // skipped.
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    if (!std::getline(stat, text)) continue;
    // The line reads like `812 (name) S 800 …`. The name may itself hold spaces or brackets, so it
    // runs from the first "(" to the last ")". The state and the parent's id are read from two
    // characters after that.
    const auto open = text.find('('), close = text.rfind(')');
    if (open == text.npos || close == text.npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    // Linux cuts a process name to 15 characters, hence the missing end of the name. Checking the
    // parent leaves out the web processes of other programs.
    if (parent == shell_->pid() && text.substr(open + 1, close - open - 1) == "WebKitWebProces") {
      ++web_processes;
    }
  }
  EXPECT_EQ(web_processes, 4u);
}

// Follows one visit to the launcher. The panel asks for the toggle, the launcher opens and asks to
// launch "notes", the call fails because no daemon runs, and the panel shows the error. The
// launcher closes on the way and then asks for a run, which the shell must refuse.
TEST_F(ShellUnderSway, LauncherOpensAndRunsARequest) {
  testing::TempDir apps;
  std::filesystem::copy(testing::source_dir() + "/shell/testdata/apps", apps.path(),
                        std::filesystem::copy_options::recursive);
  // The panel opens the launcher once it has its state; the open launcher asks for an app.
  ASSERT_TRUE(base::write_file_atomic(apps / "shell-panel/src/echo.js", R"JS(
window.shell = { receive(m) {
  window.ipc.postMessage(JSON.stringify({ type: "echo:" + m.type }));
  // Later than every page's start, as a user's click would be.
  if (m.type === "updates") {
    setTimeout(() => window.ipc.postMessage(JSON.stringify({ type: "launcher.toggle" })), 1000);
  }
  if (m.type === "error") window.ipc.postMessage(JSON.stringify({ type: "echo:error " + m.message }));
} };
window.ipc.postMessage(JSON.stringify({ type: "ready" }));
)JS"));
  // `wasOpen` holds the run request back until the launcher has been open once. Without it, a push
  // saying "closed" at start-up would send the request too early.
  ASSERT_TRUE(base::write_file_atomic(apps / "shell-launcher/src/echo.js", R"JS(
let wasOpen = false;
window.shell = { receive(m) {
  window.ipc.postMessage(JSON.stringify({ type: "echo:" + m.type + (m.type === "launcher" ? ":" + m.open : "") }));
  if (m.type === "launcher" && m.open) {
    wasOpen = true;
    window.ipc.postMessage(JSON.stringify({ type: "launch", id: "notes" }));
  }
  if (m.type === "launcher" && !m.open && wasOpen) {
    window.ipc.postMessage(JSON.stringify({ type: "run", request: "a clock" }));
  }
} };
window.ipc.postMessage(JSON.stringify({ type: "ready" }));
)JS"));
  // The same failure appears in two wordings: the log has the technical error, and the panel has
  // the sentence for a missing daemon. The launch line stops at the bracket, so the detail inside
  // it isn't compared.
  const std::vector<std::string> wanted = {
      "launcher: ignoring message {\"type\":\"echo:launcher:true\"}",
      "launcher: ignoring message {\"type\":\"echo:status\"}",
      "wendro-shell: launching notes: wendrod is not running (",
      std::string("panel: ignoring message {\"type\":\"echo:error ") + kDaemonAway + "\"}",
      "wendro-shell: ignoring run \"a clock\": the launcher isn't open"};
  // Must be set before the shell starts, because `run_shell_until` picks the packages from it.
  apps_path_ = apps.path();
  const std::string log = run_shell_until(wanted);
  for (const std::string& line : wanted) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

// Runs the real `wlopm` program against the session's output and checks its exit status: 0 when it
// switched, 1 for an unknown output, 2 for wrong usage.
TEST_F(ShellUnderSway, WlopmSwitchesOutputs) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* error;
  };
  const Case cases[] = {
      {{"--off", "*"}, 0, ""},
      {{"--on", "HEADLESS-1"}, 0, ""},
      {{"--on", "NOPE"}, 1, "Error: no output named NOPE"},
      {{"--dim", "*"}, 2, "usage: wlopm --on|--off OUTPUT|*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    base::ChildSpec spec;
    spec.argv = {testing::program("wlopm"), c.args[0], c.args[1]};
    spec.env_overrides = {"WAYLAND_DISPLAY=" + display_};
    spec.err = base::Stdio::kPipe;
    auto run = base::run_captured(spec, {}, 20s);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->status.code, c.status) << run->err;
    // Compares only the start of the error output. An empty text matches any output, so the two
    // successful rows are judged by their status alone.
    EXPECT_EQ(run->err.rfind(c.error, 0), 0u) << run->err;
  }
}

// The part folder given here holds no packages, so the shell must end with status 1 and name the
// first missing part, even with `--safe`. The process is run to its end instead of through
// `spawn_shell`, because the exit status is what counts.
TEST_F(ShellUnderSway, MissingPartStopsStartUp) {
  base::ChildSpec spec;
  spec.argv = {testing::program("wendro-shell"), "--safe"};
  spec.env_overrides = {"WAYLAND_DISPLAY=" + display_, "GDK_BACKEND=wayland",
                        "WENDRO_APPS_PATH=" + dir_.path(), "WENDRO_SOCKET=" + (dir_ / "none.sock"),
                        path_};
  spec.err = base::Stdio::kPipe;
  auto run = base::run_captured(spec, {}, 20s);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->status.code, 1);
  // The safe-mode line must be there although start-up fails.
  EXPECT_NE(run->err.find("wendro-shell: SAFE MODE: Safe mode was requested (--safe)."),
            std::string::npos)
      << run->err;
  EXPECT_NE(run->err.find("Error: no shell-panel package (stock) in [\"" + dir_.path() + "\"]"),
            std::string::npos)
      << run->err;
}

// A part that breaks at start must end the shell with status 3 and leave its reason in the failure
// marker. One case breaks by throwing, the other by never saying that it is ready.
TEST_F(ShellUnderSway, BrokenLauncherEndsWithThree) {
  struct Case {
    const char* name;
    const char* script;
    const char* message;
  };
  const Case cases[] = {
      {"throws while starting", "throw new Error(\"no launcher today\");",
       "The launcher 1.0.2 is broken: it threw while starting: Error: no launcher today (src/echo.js:1)"},
      {"never ready", "// says nothing", "The launcher 1.0.2 is broken: it didn't start within 12 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh copy of the packages, so the script of the previous one can't affect
    // it.
    testing::TempDir apps;
    std::filesystem::copy(testing::source_dir() + "/shell/testdata/apps", apps.path(),
                          std::filesystem::copy_options::recursive);
    ASSERT_TRUE(base::write_file_atomic(apps / "shell-launcher/src/echo.js", c.script));
    base::ChildSpec spec;
    spec.argv = {testing::program("wendro-shell")};
    spec.env_overrides = {"WAYLAND_DISPLAY=" + display_, "GDK_BACKEND=wayland",
                          "WENDRO_APPS_PATH=" + apps.path(),
                          "WENDRO_SHELL_UI=" + testing::source_dir() + "/shell/ui",
                          "WENDRO_SOCKET=" + (dir_ / "none.sock"), path_};
    spec.err = base::Stdio::kPipe;
    // The silent launcher is given up after 12 s, so 40 s leaves time for start-up and for the
    // exit.
    auto run = base::run_captured(spec, {}, 40s);
    EXPECT_FALSE(run && run->timed_out);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->status.code, 3) << run->err;
    EXPECT_NE(run->err.find(std::string("wendro-shell: ") + c.message), std::string::npos)
        << run->err;
    // The marker is a file in the session's runtime folder and outlives the shell. The message
    // must stand at its start; more text may follow.
    auto marker = base::read_file(runtime_ + "/wendro/shell-failure");
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->rfind(c.message, 0), 0u) << *marker;
  }
}

// Tests the window list inside the test process, without the shell, against a real GTK window that
// a small Python program opens in the session.
TEST_F(ShellUnderSway, WindowListFollowsRealWindows) {
  base::ChildSpec probe;
  probe.argv = {"python3", "-c",
                "import gi; gi.require_version('Gtk', '3.0')\n"
                "from gi.repository import Gtk, GLib\n"
                "GLib.set_prgname('wendro.notes')\n"
                "w = Gtk.Window(title='Probe'); w.connect('destroy', Gtk.main_quit)\n"
                "w.show_all(); Gtk.main()\n"};
  probe.env_overrides = {"WAYLAND_DISPLAY=" + display_, "GDK_BACKEND=wayland"};
  probe.err = base::Stdio::kNull;
  auto started = base::Child::spawn(probe);
  ASSERT_TRUE(started);
  base::Child window = std::move(started).value();

  // `connect` is given no display name, so this process's own environment has to point to the
  // headless session first.
  setenv("WAYLAND_DISPLAY", display_.c_str(), 1);
  // Declared before the list, whose callback refers to it, so that it is destroyed after the list.
  std::vector<std::vector<Toplevel>> snapshots;
  auto list = WindowList::connect(
      [&](const std::vector<Toplevel>& windows) { snapshots.push_back(windows); });
  ASSERT_TRUE(list) << list.error().to_string();
  auto wait_for = [&](auto&& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (!condition() && std::chrono::steady_clock::now() < deadline) {
      // The list's events arrive through the GLib main context, and no main loop runs here, so the
      // wait turns it by hand. The call doesn't block, which lets the deadline be checked about
      // every 10 ms.
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(10ms);
    }
    return condition();
  };
  // Waits for the title too, not just for one entry in the list.
  ASSERT_TRUE(wait_for([&] {
    auto windows = (*list)->snapshot();
    return windows.size() == 1 && windows[0].title == "Probe";
  }));
  Toplevel seen = (*list)->snapshot()[0];
  EXPECT_EQ(seen.app_id, "wendro.notes");
  EXPECT_FALSE(snapshots.empty()) << "a done event pushes a snapshot";

  // The number says how many windows were asked to close, not how many are gone. The window leaves
  // only when its program reacts, so the next check waits for an empty snapshot.
  EXPECT_EQ((*list)->close_all(), 1u);
  EXPECT_TRUE(wait_for([&] { return !snapshots.empty() && snapshots.back().empty(); }))
      << "the closed window leaves the list";
  // Closing the window ends the probe's GTK loop, so a clean exit shows that the request really
  // reached it.
  auto ended = window.wait();
  ASSERT_TRUE(ended);
  EXPECT_TRUE(ended->success());
}

}  // namespace
}  // namespace wendro::shell
