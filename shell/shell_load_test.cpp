// The real shell under headless sway, under bad input and load: floods from a page and from the
// daemon, a daemon that goes away and comes back, and an output added mid-session.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/child_process.hpp"
#include "base/file_io.hpp"
#include "shell/shell_sway_session.hpp"
#include "testing/png_colours.hpp"
#include "testing/scripted_daemon.hpp"
#include "testing/test_env.hpp"

namespace wendro::shell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

using test::count_of;
using Connection = testing::ScriptedDaemon::Connection;

json quiet_answer(const std::string& method) {
  if (method == "apps.list") return json::array();
  if (method == "settings.get") {
    return {{"settings", {{"lock_after_minutes", 0}, {"screen_off_after_minutes", 0}}}};
  }
  return nullptr;
}

std::string event_line(const json& params) { return testing::ScriptedDaemon::event_line(params); }

// A daemon stand-in that keeps every event subscription open, so that a test can write to the
// shell's stream whatever and whenever it likes. Calls get `quiet_answer`'s result and are
// closed.
class StreamDaemon {
 public:
  explicit StreamDaemon(std::string path)
      : daemon_(std::move(path),
                [this](Connection& connection, const json& request) { serve(connection, request); }) {}

  /// Waits until the shell has subscribed `count` times, each with its answer written.
  bool wait_subscriptions(int count, std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout,
                             [&] { return static_cast<int>(streams_.size()) >= count; });
  }
  /// Writes `bytes` to the newest subscription; false when it is gone.
  bool send(std::string_view bytes) {
    Connection* newest = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (!streams_.empty()) newest = streams_.back();
    }
    return newest && newest->write(bytes);
  }

 private:
  void serve(Connection& connection, const json& request) {
    if (!request.is_object() || !request.contains("method")) {
      connection.close();
      return;
    }
    const std::string method = request["method"].get<std::string>();
    if (method != "events.subscribe") {
      connection.reply(request, quiet_answer(method));
      connection.close();
      return;
    }
    connection.reply(request, true);
    {
      std::lock_guard lock(mutex_);
      streams_.push_back(&connection);
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Connection*> streams_;  ///< the daemon's own, which live as long as it does
  testing::ScriptedDaemon daemon_;    ///< last: its threads end before the members they use
};

// The resident memory of a process in KiB, 0 when it cannot be read.
long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

const char* const kPanelEcho = R"JS(
// Echoes pushes; the job and tasks floods are summed up on the "updates" push instead.
let jobs = 0, maxTasks = 0, lastTasks = -1;
window.shell = { receive(m) {
  if (m.type === "job") { jobs++; return; }
  if (m.type === "tasks") { maxTasks = Math.max(maxTasks, m.count); lastTasks = m.count; return; }
  if (m.type === "updates") {
    window.ipc.postMessage(JSON.stringify({ type: "echo:updates " + m.count + " jobs " + jobs +
      " tasks " + lastTasks + " max " + maxTasks }));
    return;
  }
  if (m.type === "notification") {
    window.ipc.postMessage(JSON.stringify({ type: "echo:notification " + String(m.notification.title).length }));
    return;
  }
  window.ipc.postMessage(JSON.stringify({ type: "echo:" + m.type }));
} };
window.ipc.postMessage(JSON.stringify({ type: "ready" }));
)JS";

// Shell parts and UI pages that echo pushes back as short unknown messages (read from the
// shell's "ignoring message" lines), with test scripts of their own.
class ShellUnderLoad : public test::ShellSwaySession {
 protected:
  void SetUp() override {
    test::ShellSwaySession::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    test::copy_test_parts_and_pages(apps_.path(), ui_.path());
    // The osd page says when its push arrived, after the page's own handler ran.
    auto osd = base::read_file(ui_ / "osd.html");
    ASSERT_TRUE(osd);
    const std::string echo =
        "<script>(function () { const own = window.shell.receive;\n"
        "window.shell.receive = (m) => { own(m);\n"
        "  window.ipc.postMessage(JSON.stringify({ type: \"echo:\" + m.type })); }; })();\n"
        "</script>\n</body>";
    std::string page = *osd;
    page.replace(page.rfind("</body>"), 7, echo);
    ASSERT_TRUE(base::write_file_atomic(ui_ / "osd.html", page));
  }

  void TearDown() override {
    if (shell_ && !shell_->try_wait()) {
      shell_->kill(SIGTERM);
      (void)shell_->wait();
    }
  }

  void set_part_script(const std::string& part, const std::string& script) {
    ASSERT_TRUE(base::write_file_atomic(apps_ / (part + "/src/echo.js"), script));
  }

  /// Starts the shell on the test's parts and pages against `socket`.
  void start_shell(const std::string& socket) {
    ASSERT_TRUE(spawn_shell(apps_.path(), ui_.path(), socket)) << log_;
  }

  /// Starts the shell, with the echoing panel, against a stream daemon and waits for its pages.
  void start_streamed() {
    ASSERT_NO_FATAL_FAILURE(set_part_script("shell-panel", kPanelEcho));
    daemon_.emplace(dir_ / "d.sock");
    ASSERT_NO_FATAL_FAILURE(start_shell(dir_ / "d.sock"));
    ASSERT_NO_FATAL_FAILURE(wait_for_pages());
  }

  /// The whole log line that holds `needle`, without its line end; empty when there is none.
  std::string line_with(const std::string& needle) const {
    const std::size_t at = log_.find(needle);
    if (at == std::string::npos) return {};
    const std::size_t start =
        log_.rfind('\n', at) == std::string::npos ? 0 : log_.rfind('\n', at) + 1;
    const std::size_t end = log_.find('\n', at);
    return log_.substr(start, end == std::string::npos ? std::string::npos : end - start);
  }

  /// The end of the log, for failure messages.
  std::string tail() const { return log_.substr(log_.size() > 3000 ? log_.size() - 3000 : 0); }

  void wait_for_pages() {
    for (const char* line : {"wendro-shell: panel ready", "wendro-shell: launcher ready",
                             "wendro-shell: desktop ready", "wendro-shell: osd ready"}) {
      ASSERT_TRUE(read_until_line(line)) << line << "\n" << log_;
    }
  }

  bool shell_running() { return shell_ && !shell_->try_wait(); }


  wendro::testing::TempDir apps_, ui_;
  std::optional<StreamDaemon> daemon_;
};

TEST_F(ShellUnderLoad, PageFloodLeavesTheShellUp) {
  // Once it has its size, the desktop posts 10,000 messages the shell does not know, then
  // twenty 1 MiB ones (unreadable, and readable from a sender that may not send them).
  set_part_script("shell-desktop", R"JS(
window.shell = { receive(m) {
  if (m.type !== "desktop" || window.flooded) return;
  window.flooded = true;
  setTimeout(() => {
    const pad = "x".repeat(300);
    for (let i = 0; i < 10000; i++) {
      window.ipc.postMessage(JSON.stringify({ type: "flood", n: i, pad: pad }));
    }
    window.ipc.postMessage(JSON.stringify({ type: "echo:flood-sent" }));
    const big = "é".repeat(512 * 1024);
    for (let i = 0; i < 10; i++) {
      window.ipc.postMessage(JSON.stringify({ type: "big", pad: big }));
      window.ipc.postMessage(JSON.stringify({ type: "launch", id: big }));
    }
    window.ipc.postMessage(JSON.stringify({ type: "echo:big-sent" }));
  }, 3000);
} };
window.ipc.postMessage(JSON.stringify({ type: "ready" }));
)JS");
  ASSERT_NO_FATAL_FAILURE(start_streamed());
  const long before = rss_kib(shell_->pid());
  ASSERT_TRUE(read_until_line("desktop: ignoring message {\"type\":\"echo:flood-sent\"}"))
      << tail();
  ASSERT_TRUE(read_until_line("desktop: ignoring message {\"type\":\"echo:big-sent\"}", 60s))
      << tail();
  const long after = rss_kib(shell_->pid());

  EXPECT_EQ(count_of(log_, "wendro-shell: desktop: ignoring message {\"type\":\"flood\""), 10000u);
  // Each quoted text is cut to its first 200 characters (two bytes each for "é").
  const std::string ignored = line_with("desktop: ignoring message {\"type\":\"big\"");
  const std::string refused = line_with("desktop may not send {\"type\":\"launch\"");
  const std::string big_prefix = "wendro-shell: desktop: ignoring message ";
  const std::string launch_prefix = "wendro-shell: desktop may not send ";
  ASSERT_EQ(ignored.rfind(big_prefix, 0), 0u) << ignored.substr(0, 300);
  ASSERT_EQ(refused.rfind(launch_prefix, 0), 0u) << refused.substr(0, 300);
  const std::string big_head = "{\"type\":\"big\",\"pad\":\"";
  EXPECT_EQ(ignored.size() - big_prefix.size(), big_head.size() + 2 * (200 - big_head.size()));
  const std::string launch_head = "{\"type\":\"launch\",\"id\":\"";
  EXPECT_EQ(refused.size() - launch_prefix.size(),
            launch_head.size() + 2 * (200 - launch_head.size()));
  EXPECT_EQ(count_of(log_, big_prefix + big_head), 10u);
  EXPECT_EQ(count_of(log_, launch_prefix + launch_head), 10u);
  EXPECT_EQ(log_.find("launched "), std::string::npos) << "a refused launch starts nothing";

  // The other pages still hear from the shell.
  ASSERT_TRUE(daemon_->send(event_line({{"type", "usage"}, {"usage", {{"cost", 1}}}})));
  ASSERT_TRUE(daemon_->send(event_line({{"type", "apps.changed"}})));
  EXPECT_TRUE(read_until_line("panel: ignoring message {\"type\":\"echo:usage\"}")) << tail();
  EXPECT_TRUE(read_until_count("launcher: ignoring message {\"type\":\"echo:apps\"}", 2));
  EXPECT_TRUE(shell_running());
  std::cout << "shell RSS: " << before << " KiB before the flood, " << after
            << " KiB after 10,000 messages and 20 of 1 MiB\n";
  ASSERT_GT(before, 0);
  EXPECT_LT(after - before, 64 * 1024) << "the shell keeps nothing of the messages it ignored";
}

TEST_F(ShellUnderLoad, EventFloodKeepsTheTablesBounded) {
  ASSERT_NO_FATAL_FAILURE(start_streamed());
  ASSERT_TRUE(daemon_->wait_subscriptions(1, 60s));
  ASSERT_TRUE(read_until_line("panel: ignoring message {\"type\":\"echo:updates 0 jobs 0"));
  const long before = rss_kib(shell_->pid());

  // 10,000 job events and 200 notifications, mixed with lines that are JSON but no events, and
  // events of unexpected shapes; then one event of 1 MiB.
  std::string flood;
  for (int id = 1; id <= 10000; ++id) {
    const char* state = id % 3 == 0 ? "failed" : id % 3 == 1 ? "done" : "cancelled";
    flood += event_line({{"type", "job"}, {"job", {{"id", id}, {"state", state}}}});
    if (id % 50 == 0) {
      flood += event_line(
          {{"type", "notification"}, {"notification", {{"title", "n" + std::to_string(id)}}}});
    }
    if (id % 1000 == 0) {
      flood += "[1,2,3]\n{\"jsonrpc\":\"2.0\",\"id\":9,\"result\":null}\n{\"method\":\"event\"}\n";
      flood += event_line({{"type", 5}});
      flood += event_line("just a string");
      flood += event_line({{"type", "job"}, {"job", {{"id", -1}, {"state", "running"}}}});
      flood += event_line({{"type", "session"}, {"cmd", std::string(3, '\x01')}});
    }
  }
  flood += event_line(
      {{"type", "notification"}, {"notification", {{"title", std::string(1 << 20, 'n')}}}});
  flood += event_line({{"type", "updates"}, {"count", 42}});
  ASSERT_TRUE(daemon_->send(flood));
  const std::string summary = "panel: ignoring message {\"type\":\"echo:updates 42 jobs ";
  ASSERT_TRUE(read_until_line(summary, 120s)) << tail();
  // Every job and the ten with a bad id reached the panel; the table kept six.
  EXPECT_NE(log_.find(summary + "10010 tasks 6 max 6\"}"), std::string::npos) << line_with(summary);
  EXPECT_NE(log_.find("panel: ignoring message {\"type\":\"echo:notification 1048576\"}"),
            std::string::npos);
  EXPECT_EQ(count_of(log_, "wendro-shell: unknown event None"), 30u);
  EXPECT_EQ(count_of(log_, "wendro-shell: unknown session command \"\\u{1}\\u{1}\\u{1}\""), 10u);

  // A line that is not JSON ends the stream; the shell subscribes again a second later. The
  // first failure after start is quiet, the later ones are logged. A line nested half a
  // million levels deep counts as unreadable too, rather than overflowing the stack.
  ASSERT_TRUE(daemon_->send("this is not json\n"));
  ASSERT_TRUE(daemon_->wait_subscriptions(2, 60s));
  ASSERT_TRUE(daemon_->send(std::string(1 << 19, '[') + std::string(1 << 19, ']') + "\n"));
  ASSERT_TRUE(daemon_->wait_subscriptions(3, 60s));
  ASSERT_TRUE(daemon_->send(std::string(1 << 20, '{') + "\n"));
  ASSERT_TRUE(daemon_->wait_subscriptions(4, 60s));
  const std::string failure =
      "wendro-shell: event stream: the daemon sent a line that is not JSON: ";
  EXPECT_TRUE(read_until_count(failure, 2)) << tail();
  EXPECT_NE(line_with(failure + "recursion limit exceeded").find("; reconnecting"),
            std::string::npos)
      << line_with(failure);
  EXPECT_EQ(count_of(log_, "wendro-shell: event stream: "), 2u);

  // The pages still get pushes from the new stream.
  ASSERT_TRUE(daemon_->send(event_line({{"type", "updates"}, {"count", 43}})));
  ASSERT_TRUE(daemon_->send(event_line({{"type", "apps.changed"}})));
  EXPECT_TRUE(
      read_until_line("panel: ignoring message {\"type\":\"echo:updates 43 jobs 10010 tasks 6"));
  EXPECT_TRUE(read_until_count("launcher: ignoring message {\"type\":\"echo:apps\"}", 2));
  EXPECT_TRUE(shell_running());
  const long after = rss_kib(shell_->pid());
  std::cout << "shell RSS: " << before << " KiB before the events, " << after << " KiB after\n";
  ASSERT_GT(before, 0);
  EXPECT_LT(after - before, 64 * 1024) << "the tables stay bounded";
}

TEST_F(ShellUnderLoad, VolumeKeyShowsTheOsdUnderLoad) {
  // A sound system whose volume reads 45 %.
  ASSERT_TRUE(base::write_file_atomic(
      dir_ / "bin/wpctl",
      "#!/bin/sh\ncase \"$1\" in get-volume) echo 'Volume: 0.45';; esac\nexit 0\n", 0755));
  ASSERT_NO_FATAL_FAILURE(start_streamed());
  ASSERT_TRUE(daemon_->wait_subscriptions(1, 60s));
  ASSERT_TRUE(read_until_line("panel: ignoring message {\"type\":\"echo:updates 0 jobs 0"));

  std::string flood;
  for (int id = 1; id <= 10000; ++id) {
    flood += event_line({{"type", "job"}, {"job", {{"id", id}, {"state", "failed"}}}});
    flood += event_line({{"type", "usage"}, {"usage", {{"n", id}}}});
  }
  // The key comes at the end of the flood, and again on a quiet stream.
  flood += event_line({{"type", "session"}, {"cmd", "volume"}, {"arg", "up"}});
  const auto loaded_at = Clock::now();
  ASSERT_TRUE(daemon_->send(flood));
  const auto sent_at = Clock::now();
  const std::string osd = "osd: ignoring message {\"type\":\"echo:osd\"}";
  ASSERT_TRUE(read_until_line(osd, 120s)) << tail();
  const auto loaded_shown = Clock::now();
  ASSERT_TRUE(daemon_->send(event_line({{"type", "session"}, {"cmd", "volume"}, {"arg", "up"}})));
  const auto quiet_at = Clock::now();
  ASSERT_TRUE(read_until_count(osd, 2));
  const auto quiet_shown = Clock::now();
  EXPECT_TRUE(shell_running());
  auto ms = [](Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  };
  std::cout << "osd after a volume key: " << ms(quiet_shown - quiet_at) << " ms on a quiet stream, "
            << ms(loaded_shown - sent_at) << " ms after a flood of 20,000 events was written ("
            << ms(loaded_shown - loaded_at) << " ms from its start)\n";
}

TEST_F(ShellUnderLoad, DaemonRestartBringsFreshState) {
  const std::string daemon_program = testing::program("wendrod");
  if (::access(daemon_program.c_str(), X_OK) != 0) GTEST_SKIP() << "wendrod is not built";
  for (const char* name : {"run", "data", "home"}) {
    ASSERT_EQ(::mkdir((dir_ / name).c_str(), 0700), 0);
  }
  const std::string socket = dir_ / "run/wendrod.sock";
  // Both daemons write their standard error to one file, which every failure message shows.
  const std::string daemon_log = dir_ / "wendrod.log";
  auto start_daemon = [&] {
    base::ChildSpec spec;
    // The shell only redirects standard error; `exec` leaves wendrod as the child itself.
    spec.argv = {"/bin/sh", "-c", "exec \"$0\" 2>>\"$1\"", daemon_program, daemon_log};
    spec.env_overrides = {"WENDRO_SOCKET=" + socket,          "XDG_RUNTIME_DIR=" + (dir_ / "run"),
                          "XDG_DATA_HOME=" + (dir_ / "data"), "HOME=" + (dir_ / "home"),
                          "WENDRO_APPS_PATH=" + apps_.path(), "WENDRO_BACKEND=fake"};
    auto started = base::Child::spawn(spec);
    if (!started) return std::optional<base::Child>();
    return std::optional<base::Child>(std::move(started).value());
  };
  auto daemon_stderr = [&] {
    auto text = base::read_file(daemon_log);
    return "wendrod's standard error:\n" + (text ? *text : std::string("(none)")) + "\n";
  };
  // A daemon is up once its log says it listens (the socket file appears a moment before the
  // daemon accepts on it); the count tells the second start from the first.
  auto wait_listening = [&](std::size_t starts, base::Child& child) {
    const std::string listening = "wendrod: listening on " + socket + "\n";
    const auto deadline = Clock::now() + 120s;
    while (Clock::now() < deadline) {
      auto text = base::read_file(daemon_log);
      if (text && count_of(*text, listening) >= starts) return true;
      if (child.try_wait()) return false;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  };
  auto daemon = start_daemon();
  ASSERT_TRUE(daemon);
  ASSERT_TRUE(wait_listening(1, *daemon)) << daemon_stderr();
  ASSERT_NO_FATAL_FAILURE(set_part_script("shell-panel", kPanelEcho));
  ASSERT_NO_FATAL_FAILURE(start_shell(socket));
  ASSERT_NO_FATAL_FAILURE(wait_for_pages());
  // The daemon's snapshot on subscription brings the usage.
  const std::string usage = "panel: ignoring message {\"type\":\"echo:usage\"}";
  ASSERT_TRUE(read_until_line(usage)) << log_ << daemon_stderr();
  const std::size_t usages = count_of(log_, usage);

  // A daemon told to stop lets work on its pool finish first (on a busy machine the first
  // package-update check may be running by now); it must still end, and cleanly.
  daemon->kill(SIGTERM);
  std::optional<base::ExitStatus> stopped;
  const auto stop_deadline = Clock::now() + 120s;
  while (!(stopped = daemon->try_wait()) && Clock::now() < stop_deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(stopped) << "the first daemon did not end after SIGTERM\n" << daemon_stderr();
  EXPECT_TRUE(stopped->success()) << stopped->describe() << "\n" << daemon_stderr();
  daemon.reset();
  EXPECT_TRUE(read_until_line("wendro-shell: event stream ended; reconnecting")) << log_;
  EXPECT_TRUE(
      read_until_line("wendro-shell: event stream: wendrod is not running (" + socket + ")"))
      << log_;
  daemon = start_daemon();
  ASSERT_TRUE(daemon);
  ASSERT_TRUE(wait_listening(2, *daemon)) << "the restarted daemon never listened\n"
                                          << daemon_stderr();
  EXPECT_TRUE(read_until_count(usage, usages + 1))
      << "the new daemon's snapshot reaches the panel\n"
      << log_ << daemon_stderr();
  EXPECT_TRUE(shell_running());
  daemon->kill(SIGTERM);
  (void)daemon->wait();
}

TEST_F(ShellUnderLoad, AddedOutputGetsNoSecondPanel) {
  ASSERT_NO_FATAL_FAILURE(start_streamed());
  ASSERT_TRUE(daemon_->wait_subscriptions(1, 60s));
  swaymsg({"create_output"});
  json outputs = json::parse(swaymsg({"-t", "get_outputs"}), nullptr, false);
  ASSERT_TRUE(outputs.is_array() && outputs.size() == 2u) << outputs.dump();
  ASSERT_TRUE(daemon_->send(event_line({{"type", "updates"}, {"count", 3}})));
  ASSERT_TRUE(read_until_line("panel: ignoring message {\"type\":\"echo:updates 3"));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(shell_running());
  EXPECT_EQ(count_of(log_, "wendro-shell: panel ready"), 1u) << "the panel is not built again";

  // The surfaces stay on the output they were placed on; the new one shows none of them. The
  // panel's frame reaches the screen some time after its page took the push, so the first
  // output is pictured until it shows the panel (or a generous time has passed); the second
  // is looked at once that has happened.
  auto panel_pixel = [&](const std::string& output) -> std::optional<testing::Rgb> {
    const std::string picture = dir_ / (output + ".png");
    base::ChildSpec grim;
    grim.argv = {"grim", "-o", output, picture};
    grim.env_overrides = {"WAYLAND_DISPLAY=" + display_};
    auto shot = base::run_captured(grim, {}, 60s);
    if (!shot || !shot->status.success()) return std::nullopt;
    return testing::png_pixel(picture, 10, -5);
  };
  auto is_red = [](const testing::Rgb& p) { return p.r > 200 && p.g < 50 && p.b < 50; };
  std::optional<testing::Rgb> first = panel_pixel("HEADLESS-1");
  const auto deadline = Clock::now() + 60s;
  while (!(first && is_red(*first)) && Clock::now() < deadline) {
    std::this_thread::sleep_for(200ms);
    first = panel_pixel("HEADLESS-1");
  }
  ASSERT_TRUE(first) << "no picture of HEADLESS-1";
  EXPECT_TRUE(is_red(*first)) << "HEADLESS-1 shows the panel: " << first->r << "," << first->g
                              << "," << first->b;
  const std::optional<testing::Rgb> second = panel_pixel("HEADLESS-2");
  ASSERT_TRUE(second) << "no picture of HEADLESS-2";
  EXPECT_FALSE(is_red(*second)) << "HEADLESS-2 shows no panel: " << second->r << ","
                                << second->g << "," << second->b;
}

}  // namespace
}  // namespace wendro::shell
