// Idle locking and screen-off end to end under headless sway: the idle times stored through
// the real daemon's settings.set reach the real shell, which runs the real idle daemon; that
// runs the lock screen and the session's wlopm, and input brings the screens back.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/child_process.hpp"
#include "base/file_io.hpp"
#include "proto/daemon_client.hpp"
#include "shell/idle.hpp"
#include "shell/shell_sway_session.hpp"
#include "testing/png_colours.hpp"
#include "testing/screen_picture.hpp"
#include "testing/test_env.hpp"

namespace wendro::shell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kSettingsVariable = "WENDRO_IDLE_TEST_SETTINGS";

// Not a test of its own: the idle test runs this binary, copied beside the daemon under the
// command-line client's name so that the daemon takes it for the shell, to store settings the
// way the Settings app does (the stored settings with some values changed).
TEST(IdleSettingsClient, DISABLED_StoresSettings) {
  const char* wanted = std::getenv(kSettingsVariable);
  ASSERT_NE(wanted, nullptr) << "run by the idle test only";
  auto current = proto::daemon_call("settings.get", nullptr);
  ASSERT_TRUE(current) << current.error().to_string();
  json settings = current->value("settings", json::object());
  const json changes = json::parse(wanted);
  settings.update(changes);
  auto stored = proto::daemon_call("settings.set", {{"settings", settings}});
  ASSERT_TRUE(stored) << stored.error().to_string();
}

std::string text_of(const std::string& path) {
  auto text = base::read_file(path);
  return text ? *text : std::string();
}

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(200ms);
  }
  return true;
}

void write_script(const std::string& path, const std::string& text) {
  ASSERT_TRUE(base::write_file_atomic(path, text, 0755));
}

// The centre pixel of a grim picture of the session, as "rrggbb".
std::string centre_colour(const std::string& display, const std::string& picture) {
  if (!testing::take_screen_picture(display, picture)) return "no picture";
  const std::optional<testing::Rgb> pixel = testing::png_centre_pixel(picture);
  if (!pixel) return "unreadable picture";
  char hex[8];
  std::snprintf(hex, sizeof hex, "%02x%02x%02x", pixel->r, pixel->g, pixel->b);
  return hex;
}

std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> lines;
  const std::string text = text_of(path);
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0; }

// Where PATH finds a program.
std::string found_on_path(const std::string& name) {
  base::ChildSpec spec;
  spec.argv = {"sh", "-c", "command -v \"$0\"", name};
  spec.out = base::Stdio::kPipe;
  auto run = base::run_captured(spec);
  if (!run || !run->status.success()) return name;
  std::string path = run->out;
  while (!path.empty() && path.back() == '\n') path.pop_back();
  return path;
}

// The idle daemon is replaced only when the idle times change, and outlives its shell.
TEST(IdleStateTest, ReplacesTheIdleDaemonOnlyOnChange) {
  testing::TempDir dir;
  // Notes its process id and arguments, then stays, as the real one does.
  ASSERT_TRUE(base::write_file_atomic(
      dir / "swayidle",
      "#!/bin/sh\nprintf '%s %s\\n' $$ \"$*\" >> '" + (dir / "runs") + "'\nexec sleep 300\n",
      0755));
  const std::string old_path = std::getenv("PATH");
  ::setenv("PATH", (dir.path() + ":" + old_path).c_str(), 1);
  ::setenv("WENDRO_LOCK_CMD", "lock now", 1);
  auto runs_after = [&](std::size_t count) {
    wait_until([&] { return lines_of(dir / "runs").size() >= count; }, 10s);
    return lines_of(dir / "runs");
  };
  auto pid_of = [](const std::string& line) { return static_cast<pid_t>(std::stol(line)); };

  auto idle = std::make_unique<IdleState>();
  ::testing::internal::CaptureStderr();
  idle->restart({1, 2});
  idle->restart({1, 2});
  std::vector<std::string> runs = runs_after(1);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].substr(runs[0].find(' ') + 1),
            "-w timeout 60 lock now timeout 120 wlopm --off '*' resume wlopm --on '*' "
            "before-sleep lock now");
  // Only the screen-off time changes: a new daemon with both times, the old one gone.
  idle->restart({1, 3});
  runs = runs_after(2);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_NE(runs[1].find("timeout 60 lock now timeout 180 "), std::string::npos) << runs[1];
  EXPECT_FALSE(process_exists(pid_of(runs[0])));
  idle->restart({0, 0});
  EXPECT_FALSE(process_exists(pid_of(runs[1])));
  idle->restart({5, 0});
  runs = runs_after(3);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[2].substr(runs[2].find(' ') + 1), "-w timeout 300 lock now before-sleep lock now");
  const std::string log = ::testing::internal::GetCapturedStderr();
  // The shell ends; its idle daemon stays for the next shell's start-up to stop.
  idle.reset();
  const pid_t last = pid_of(runs[2]);
  EXPECT_TRUE(process_exists(last));
  ::kill(last, SIGKILL);
  ::waitpid(last, nullptr, 0);
  ::setenv("PATH", old_path.c_str(), 1);
  ::unsetenv("WENDRO_LOCK_CMD");

  struct Line {
    const char* text;
    std::size_t times;
  };
  const Line lines[] = {
      {"idle: lock after 1 min, screen off after 2 min (0 = never)\n", 1},
      {"idle: lock after 1 min, screen off after 3 min (0 = never)\n", 1},
      {"idle lock and screen-off are off\n", 1},
      {"idle: lock after 5 min, screen off after 0 min (0 = never)\n", 1},
  };
  for (const Line& line : lines) {
    SCOPED_TRACE(line.text);
    std::size_t seen = 0;
    for (std::size_t at = log.find(line.text); at != std::string::npos;
         at = log.find(line.text, at + 1)) {
      ++seen;
    }
    EXPECT_EQ(seen, line.times) << log;
  }
}

// The session's lock command, as the tests' copy of the session has it.
std::string session_lock_command() {
  const std::string built = testing::bin_dir() + "/../tests/session/wendro-lock";
  return fs::is_regular_file(built) ? built : testing::source_dir() + "/session/wendro-lock";
}

// A second lock client is refused, so a lock already showing in this session is enough; one
// the user runs in another session leaves this one to lock.
TEST(LockCommandTest, OnlyALockOfThisSessionCounts) {
  struct Case {
    const char* name;
    std::optional<std::vector<std::string>> running;  ///< the environment of a running lock
    bool starts;
  };
  const Case cases[] = {
      {"no lock", std::nullopt, true},
      {"this session's", std::vector<std::string>{"WAYLAND_DISPLAY=wayland-7"}, false},
      {"another display's", std::vector<std::string>{"WAYLAND_DISPLAY=wayland-8"}, true},
      {"another runtime folder's",
       std::vector<std::string>{"WAYLAND_DISPLAY=wayland-7", "XDG_RUNTIME_DIR=/elsewhere"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string runtime = dir / "run";
    fs::create_directories(runtime);
    // A lock screen that notes how it was started; a running one is a program of that name.
    fs::create_directories(dir / "bin");
    ASSERT_TRUE(base::write_file_atomic(
        dir / "bin/swaylock", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + (dir / "started") + "'\n",
        0755));
    fs::create_directories(dir / "running");
    fs::create_symlink("/bin/sleep", dir / "running/swaylock");
    std::optional<base::Child> running;
    if (c.running) {
      base::ChildSpec spec;
      spec.argv = {dir / "running/swaylock", "60"};
      spec.env_overrides = {"XDG_RUNTIME_DIR=" + runtime};
      spec.env_overrides.insert(spec.env_overrides.end(), c.running->begin(), c.running->end());
      auto started = base::Child::spawn(spec);
      ASSERT_TRUE(started) << started.error().to_string();
      running.emplace(std::move(started).value());
      // It counts once it runs under its own name.
      ASSERT_TRUE(wait_until(
          [&] {
            return text_of("/proc/" + std::to_string(running->pid()) + "/comm") == "swaylock\n";
          },
          5s));
    }
    base::ChildSpec lock;
    lock.argv = {"/bin/sh", session_lock_command()};
    const char* path = std::getenv("PATH");
    lock.env_overrides = {"PATH=" + (dir / "bin") + ":" + (path ? path : "/usr/bin:/bin"),
                          "WAYLAND_DISPLAY=wayland-7", "XDG_RUNTIME_DIR=" + runtime};
    auto locked = base::run_captured(lock, {}, 10s);
    ASSERT_TRUE(locked);
    EXPECT_TRUE(locked->status.success()) << locked->status.describe();
    EXPECT_EQ(text_of(dir / "started"), c.starts ? "-f -c 20242c\n" : "");
  }
}

// A window that notes when it shows, each time it gains the keyboard and each key it gets.
constexpr const char* kKeyWindow = R"PY(
import sys
import gi
gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk
log = open(sys.argv[1], "a", buffering=1)
def note(text):
    log.write(text + "\n")
    return False
window = Gtk.Window(title="keys")
window.set_default_size(320, 200)
window.connect("key-press-event", lambda w, e: note("key " + Gdk.keyval_name(e.keyval)))
window.connect("map-event", lambda w, e: note("mapped"))
window.connect("focus-in-event", lambda w, e: note("focused"))
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
)PY";

class IdleUnderSway : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"sway", "grim", "swayidle", "swaylock", "wtype"}) {
      if (!test::on_path(tool)) GTEST_SKIP() << tool << " missing";
    }
    if (::access(testing::program("wendrod").c_str(), X_OK) != 0) {
      GTEST_SKIP() << "wendrod is not built";
    }
    base::ChildSpec gi;
    gi.argv = {"/usr/bin/python3", "-c",
               "import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk"};
    gi.err = base::Stdio::kNull;
    auto has_gi = base::run_captured(gi, {}, 20s);
    if (!has_gi || !has_gi->status.success()) GTEST_SKIP() << "python3-gi with GTK 3 missing";
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    ASSERT_NE(runtime, nullptr);
    runtime_ = runtime;

    // The daemon counts as the shell only programs beside its own: copies of both, and of this
    // binary as the client that stores the settings.
    fs::create_directories(dir_ / "daemon");
    fs::copy_file(testing::program("wendrod"), dir_ / "daemon/wendrod");
    fs::copy_file(testing::program("wendro-shell"), dir_ / "daemon/wendro-shell");
    fs::copy_file("/proc/self/exe", dir_ / "daemon/wendroctl");
    for (const char* name : {"wendrod", "wendro-shell", "wendroctl"}) {
      fs::permissions(dir_ / ("daemon/" + std::string(name)), fs::perms::owner_all);
    }
    for (const char* name : {"data", "apps"}) fs::create_directories(dir_ / name);
    ASSERT_NO_FATAL_FAILURE(make_session_path());
  }

  void TearDown() override {
    for (auto* child : {&shell_, &window_, &daemon_}) {
      if (*child) {
        (*child)->kill(SIGTERM);
        (void)(*child)->wait();
      }
    }
    // The lock screen and the idle daemon end with the compositor.
    sway_.reset();
  }

  // The session's helpers first on PATH: the session's lock command and wlopm as installed
  // beside each other, and the real idle daemon and lock screen under names of their own,
  // since every shell of the test user stops each "swayidle" of that user when it starts, and
  // other sessions of the user look for their "swaylock". The stand-ins note their arguments,
  // and the lock screen when it returns.
  void make_session_path() {
    const std::string bin = dir_ / "path";
    fs::create_directories(bin);
    fs::copy_file(session_lock_command(), bin + "/wendro-lock");
    fs::permissions(bin + "/wendro-lock", fs::perms::owner_all);
    fs::create_symlink(testing::program("wlopm"), bin + "/wlopm");
    fs::create_symlink(found_on_path("swayidle"), bin + "/test-swayidle");
    fs::create_symlink(found_on_path("swaylock"), bin + "/test-swaylock");
    write_script(bin + "/swayidle", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" +
                                        (dir_ / "swayidle.args") + "'\nexec '" + bin +
                                        "/test-swayidle' \"$@\"\n");
    write_script(bin + "/swaylock", "#!/bin/sh\nprintf 'start %s\\n' \"$*\" >> '" +
                                        (dir_ / "swaylock.log") + "'\n'" + bin +
                                        "/test-swaylock' \"$@\"\nstatus=$?\n"
                                        "printf 'returned %s\\n' $status >> '" +
                                        (dir_ / "swaylock.log") + "'\nexit $status\n");
    const char* path = std::getenv("PATH");
    path_ = "PATH=" + bin + ":" + (path ? path : "/usr/bin:/bin");
  }

  // Starts a program with its output and errors appended to `log`.
  std::optional<base::Child> start_logged(std::vector<std::string> argv,
                                          std::vector<std::string> env, const std::string& log) {
    base::ChildSpec spec;
    spec.argv = {"/bin/sh", "-c", "log=$1; shift; exec \"$@\" >>\"$log\" 2>&1", "sh", log};
    spec.argv.insert(spec.argv.end(), argv.begin(), argv.end());
    spec.env_overrides = std::move(env);
    auto started = base::Child::spawn(spec);
    EXPECT_TRUE(started) << started.error().to_string();
    if (!started) return std::nullopt;
    return std::move(started).value();
  }

  // sway with its debug log: there the compositor tells of every output power request.
  void start_sway() {
    ASSERT_TRUE(base::write_file_atomic(dir_ / "sway.conf", "# no bar, no background\n"));
    std::vector<std::string> before;
    for (const auto& entry : fs::directory_iterator(runtime_)) {
      before.push_back(entry.path().filename());
    }
    sway_ =
        start_logged({"sway", "-d", "-c", dir_ / "sway.conf"},
                     {"WLR_BACKENDS=headless", "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1"},
                     dir_ / "sway.log");
    ASSERT_TRUE(sway_);
    ASSERT_TRUE(wait_until(
        [&] {
          for (const auto& entry : fs::directory_iterator(runtime_)) {
            const std::string name = entry.path().filename();
            if (name.starts_with("wayland-") && !name.ends_with(".lock") &&
                std::find(before.begin(), before.end(), name) == before.end()) {
              display_ = name;
            }
          }
          return !display_.empty();
        },
        10s))
        << "sway made no Wayland socket\n"
        << text_of(dir_ / "sway.log");
  }

  void start_daemon() {
    const std::string socket = dir_ / "wendrod.sock";
    daemon_ = start_logged({dir_ / "daemon/wendrod"},
                           {"WENDRO_SOCKET=" + socket, "XDG_DATA_HOME=" + (dir_ / "data"),
                            "WENDRO_APPS_PATH=" + (dir_ / "apps"), "WENDRO_BACKEND=fake"},
                           dir_ / "wendrod.log");
    ASSERT_TRUE(daemon_);
    // Anyone may ping; the daemon is up once it answers.
    const char* old = std::getenv("WENDRO_SOCKET");
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("WENDRO_SOCKET", socket.c_str(), 1);
    const bool up =
        wait_until([] { return static_cast<bool>(proto::daemon_call("ping", nullptr)); }, 20s);
    if (saved) {
      ::setenv("WENDRO_SOCKET", saved->c_str(), 1);
    } else {
      ::unsetenv("WENDRO_SOCKET");
    }
    ASSERT_TRUE(up) << "wendrod did not come up\n" << text_of(dir_ / "wendrod.log");
  }

  void start_shell() {
    shell_ = start_logged({dir_ / "daemon/wendro-shell"},
                          {"WAYLAND_DISPLAY=" + display_, "GDK_BACKEND=wayland",
                           "WENDRO_APPS_PATH=" + testing::source_dir() + "/shell/testdata/apps",
                           "WENDRO_SHELL_UI=" + testing::source_dir() + "/shell/ui",
                           "WENDRO_SOCKET=" + (dir_ / "wendrod.sock"), path_},
                          dir_ / "shell.log");
    ASSERT_TRUE(shell_);
  }

  void start_key_window() {
    ASSERT_TRUE(base::write_file_atomic(dir_ / "keys.py", kKeyWindow));
    window_ =
        start_logged({"/usr/bin/python3", dir_ / "keys.py", dir_ / "keys.log"},
                     {"WAYLAND_DISPLAY=" + display_, "GDK_BACKEND=wayland"}, dir_ / "window.log");
    ASSERT_TRUE(window_);
  }

  // Types one key. Each run of wtype is a new keyboard, and a key sent at once after it
  // appears is lost; the pause before it lets the focused client take the new keyboard.
  void type_key(const std::string& key) {
    base::ChildSpec spec;
    spec.argv = {"wtype", "-s", "500", key};
    spec.env_overrides = {"WAYLAND_DISPLAY=" + display_};
    auto typed = base::run_captured(spec, {}, 10s);
    ASSERT_TRUE(typed && typed->status.success());
  }

  bool log_has(const std::string& log, const std::string& text, std::size_t from = 0) {
    const std::string all = text_of(dir_ / log);
    return all.size() > from && all.find(text, from) != std::string::npos;
  }

  // Waits for `text` in one of the logs; on failure says which, with the logs that matter.
  void expect_in_log(const std::string& log, const std::string& text, std::chrono::seconds limit,
                     std::size_t from = 0) {
    EXPECT_TRUE(wait_until([&] { return log_has(log, text, from); }, limit))
        << "no \"" << text << "\" in " << log << " within " << limit.count() << " s\n"
        << "--- shell.log\n"
        << text_of(dir_ / "shell.log") << "--- swayidle.args\n"
        << text_of(dir_ / "swayidle.args") << "--- swaylock.log\n"
        << text_of(dir_ / "swaylock.log") << "--- keys.log\n"
        << text_of(dir_ / "keys.log") << "--- window.log\n"
        << text_of(dir_ / "window.log");
  }

  wendro::testing::TempDir dir_;
  std::string runtime_;
  std::string display_;
  std::string path_;
  std::optional<base::Child> sway_, daemon_, shell_, window_;
};

// One session for both stages: the idle times are whole minutes, so each stage waits them out.
TEST_F(IdleUnderSway, SettingsLockThenBlankAndInputWakes) {
  ASSERT_NO_FATAL_FAILURE(start_sway());
  ASSERT_NO_FATAL_FAILURE(start_daemon());
  ASSERT_NO_FATAL_FAILURE(start_shell());
  // The stored settings hold no idle times yet: the defaults, read from the daemon.
  expect_in_log("shell.log",
                "wendro-shell: idle: lock after 10 min, screen off after 15 min (0 = never)", 30s);
  expect_in_log("shell.log", "wendro-shell: panel ready", 30s);
  ASSERT_FALSE(HasFailure());

  ASSERT_NO_FATAL_FAILURE(start_key_window());
  expect_in_log("keys.log", "mapped", 20s);
  ASSERT_NO_FATAL_FAILURE(type_key("a"));
  expect_in_log("keys.log", "key a", 10s);
  ASSERT_FALSE(HasFailure()) << "keys must reach the window before the lock";

  // Lock after 1 min and screens off after 2 through the daemon's settings.
  base::ChildSpec client;
  client.argv = {dir_ / "daemon/wendroctl", "--gtest_also_run_disabled_tests",
                 "--gtest_filter=IdleSettingsClient.DISABLED_StoresSettings"};
  client.env_overrides = {"WENDRO_SOCKET=" + (dir_ / "wendrod.sock"),
                          std::string(kSettingsVariable) +
                              "={\"lock_after_minutes\":1,\"screen_off_after_minutes\":2}"};
  client.out = base::Stdio::kPipe;
  auto stored = base::run_captured(client, {}, 30s);
  ASSERT_TRUE(stored);
  ASSERT_TRUE(stored->status.success()) << stored->out;
  expect_in_log("shell.log",
                "wendro-shell: idle: lock after 1 min, screen off after 2 min (0 = never)", 10s);
  ASSERT_FALSE(HasFailure());
  const std::string lock = "'" + (dir_ / "path/wendro-lock") + "'";
  // The shell logs the new times as it starts the new idle daemon, which writes its arguments
  // a moment later.
  const std::string wanted_args = "-w timeout 60 " + lock +
                                  " timeout 120 wlopm --off '*' resume wlopm --on '*' before-sleep " +
                                  lock + "\n";
  std::string args;
  (void)wait_until(
      [&] {
        args = text_of(dir_ / "swayidle.args");
        return args.find(wanted_args) != std::string::npos;
      },
      10s);
  EXPECT_NE(args.find(wanted_args), std::string::npos) << args;

  // A minute later the idle daemon runs the lock command, which returns once the lock shows.
  expect_in_log("swaylock.log", "returned 0", 90s);
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(text_of(dir_ / "swaylock.log"), "start -f -c 20242c\nreturned 0\n");
  std::string colour;
  (void)wait_until(
      [&] {
        colour = centre_colour(display_, dir_ / "locked.png");
        return colour == "20242c";
      },
      5s);
  EXPECT_EQ(colour, "20242c") << "the lock screen's colour fills the output";

  // Another minute of no input: screens off. A headless output cannot really go dark (sway
  // fails to commit it), but the compositor logs each power request it is given.
  expect_in_log("sway.log", "Turning off output HEADLESS-1", 90s);
  ASSERT_FALSE(HasFailure());
  const std::size_t off_at = text_of(dir_ / "sway.log").find("Turning off output HEADLESS-1");

  // Input turns the screens on again and goes to the lock, not to the window behind it.
  ASSERT_NO_FATAL_FAILURE(type_key("b"));
  expect_in_log("sway.log", "Turning on output HEADLESS-1", 20s, off_at);
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(log_has("keys.log", "key b")) << text_of(dir_ / "keys.log");
  EXPECT_EQ(text_of(dir_ / "swaylock.log"), "start -f -c 20242c\nreturned 0\n")
      << "coming back from idle starts no second lock";
}

}  // namespace
}  // namespace wendro::shell
