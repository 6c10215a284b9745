// The shell's side of the daemon socket against a scripted daemon on a real Unix socket: the
// event stream and the tasks that call the daemon.

#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "base/unique_fd.hpp"
#include "shell/event_stream.hpp"
#include "shell/fake_tools.hpp"
#include "shell/scripted_daemon.hpp"
#include "shell/shell_state.hpp"
#include "shell/tasks.hpp"
#include "testing/test_env.hpp"

namespace wendro::shell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Turns the GLib main loop by hand without blocking, so callbacks run on the test's own thread
// between checks. The condition is tested once more at the end, so success just at the deadline
// still counts.
bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

TEST(EventStreamTest, DeliversEventsInOrderAndReconnects) {
  testing::TempDir dir;
  const std::string socket = dir / "d.sock";
  // Set before the stream starts, so that it connects to the scripted daemon and not to a real
  // one.
  setenv("WENDRO_SOCKET", socket.c_str(), 1);
  std::atomic<int> connections = 0;
  ScriptedDaemon daemon(socket, [&](const std::string&) {
    // Numbers the events by connection: the first sends 10, 11 and 12, the second 20, 21 and 22.
    // The values thus show both the order and the reconnect.
    const int n = ++connections;
    std::string lines = "{\"jsonrpc\":\"2.0\",\"id\":0,\"result\":true}\n";
    for (int i = 0; i < 3; ++i) {
      lines += R"({"jsonrpc":"2.0","method":"event","params":{"type":"usage","n":)" +
               std::to_string(n * 10 + i) + "}}\n";
    }
    // Valid JSON but no event; it must not reach the receiver, whose list would otherwise not
    // match.
    lines += "{\"unrelated\":1}\n";
    return lines;  // then the daemon closes: the shell subscribes again
  });
  auto channel = start_event_stream();
  std::vector<int> seen;
  channel->set_receiver([&](json event) { seen.push_back(event["n"].get<int>()); });
  ASSERT_TRUE(pump_until([&] { return seen.size() >= 6; }));
  channel->close();
  // Compares the first six alone, because a third connection may already have delivered more
  // before the channel closed.
  EXPECT_EQ(std::vector<int>(seen.begin(), seen.begin() + 6),
            (std::vector<int>{10, 11, 12, 20, 21, 22}));
  EXPECT_EQ(daemon.requests().front(), R"({"jsonrpc":"2.0","id":0,"method":"events.subscribe"})");
}

// A state whose pushes are recorded; the system page's pushes tell how a save ended.
StatePtr recording_state(std::vector<json>& pushes) {
  auto state = std::make_shared<ShellState>();
  // Captures the caller's vector by reference, so it must outlive the state; the tests declare it
  // first for that reason.
  state->hooks.push = [&pushes](Surface&, const json& m) { pushes.push_back(m); };
  // Gives each slot a surface of its own, so that a push to any of them has a target and reaches
  // the recorder.
  for (auto* slot : {&state->panel, &state->launcher, &state->desktop, &state->prompt,
                     &state->system, &state->osd}) {
    *slot = std::make_shared<Surface>();
  }
  return state;
}

// Three changes arrive before the first save can finish. The flag goes true, false, true and ends
// equal to what that save writes, so one settings.get and one settings.set are enough.
TEST(TasksTest, DoNotDisturbSavesOneAtATimeAndKeepsTheLastFlag) {
  testing::TempDir dir;
  const std::string socket = dir / "d.sock";
  setenv("WENDRO_SOCKET", socket.c_str(), 1);
  std::mutex mutex;
  // The extra key stands for settings this task doesn't know. A save replaces the whole object, so
  // the task must send back everything it read.
  json stored = {{"lock_after_minutes", 3}, {"do_not_disturb", false}, {"extra", "kept"}};
  ScriptedDaemon daemon(socket, [&](const std::string& line) {
    json request = json::parse(line);
    std::this_thread::sleep_for(50ms);  // slow enough for the flag to move meanwhile
    // The lock guards stored, which both this handler and the checks at the end of the test use.
    std::lock_guard lock(mutex);
    json result = true;
    if (request["method"] == "settings.get") {
      result = {{"settings", stored}, {"defaults", {}}};
    } else {
      stored = request["params"]["settings"];
    }
    return json{{"jsonrpc", "2.0"}, {"id", request["id"]}, {"result", result}}.dump() + "\n";
  });
  std::vector<json> pushes;
  StatePtr state = recording_state(pushes);
  set_do_not_disturb(state, true);
  set_do_not_disturb(state, false);
  set_do_not_disturb(state, true);
  ASSERT_TRUE(pump_until([&] { return !state->dnd_saving; }));
  std::vector<std::string> methods;
  for (const std::string& line : daemon.requests()) methods.push_back(json::parse(line)["method"]);
  EXPECT_EQ(methods, (std::vector<std::string>{"settings.get", "settings.set"}))
      << "the flag ended where the first save put it, so no second save was needed";
  std::lock_guard lock(mutex);
  EXPECT_EQ(stored["do_not_disturb"], true);
  EXPECT_EQ(stored["extra"], "kept");
  EXPECT_EQ(stored["lock_after_minutes"], 3);
}

// Here the flag ends at false after a save of true has begun, so a second round must follow: two
// gets and two sets, four requests in all.
TEST(TasksTest, DoNotDisturbSavesAgainWhenTheFlagMoved) {
  testing::TempDir dir;
  const std::string socket = dir / "d.sock";
  setenv("WENDRO_SOCKET", socket.c_str(), 1);
  json stored = {{"do_not_disturb", false}};
  std::mutex mutex;
  ScriptedDaemon daemon(socket, [&](const std::string& line) {
    json request = json::parse(line);
    std::this_thread::sleep_for(50ms);
    std::lock_guard lock(mutex);
    json result = true;
    if (request["method"] == "settings.get") result = {{"settings", stored}};
    else stored = request["params"]["settings"];
    return json{{"jsonrpc", "2.0"}, {"id", request["id"]}, {"result", result}}.dump() + "\n";
  });
  std::vector<json> pushes;
  StatePtr state = recording_state(pushes);
  set_do_not_disturb(state, true);
  set_do_not_disturb(state, false);
  // Waits for the fourth request as well as for the saving mark to clear, so the test can't end
  // after the first round.
  ASSERT_TRUE(pump_until([&] { return !state->dnd_saving && daemon.requests().size() == 4; }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(stored["do_not_disturb"], false) << "the last flag wins";
}

TEST(TasksTest, MediaKeysRunOneAtATimeInOrder) {
  FakeTools tools;
  const std::string dir = tools.dir().path();
  // Each step raises a counter the next reading reports; a step that starts while another runs
  // leaves a note.
  tools.add("wpctl", "case \"$1\" in\n"
                     "set-volume) mkdir '" + dir + "/busy' 2>/dev/null || echo overlap >> '" + dir +
                     "/overlap'\n"
                     "  n=$(cat '" + dir + "/count' 2>/dev/null || echo 0); sleep 0.05\n"
                     "  echo $((n + 1)) > '" + dir + "/count'; rmdir '" + dir + "/busy';;\n"
                     "get-volume) printf 'Volume: 0.%02d\\n' $(cat '" + dir + "/count');;\n"
                     "esac\nexit 0");
  std::vector<json> pushes;
  StatePtr state = recording_state(pushes);
  for (int i = 0; i < 8; ++i) start_media_key(state, "volume", "up");
  auto osd_count = [&] {
    return std::count_if(pushes.begin(), pushes.end(),
                         [](const json& m) { return m["type"] == "osd"; });
  };
  // Waits for the running mark to clear too, so no key is still at work when the results are
  // checked.
  ASSERT_TRUE(pump_until([&] { return osd_count() == 8 && !state->media_key_running; }));
  std::vector<int> shown;
  for (const json& m : pushes) {
    if (m["type"] == "osd") shown.push_back(m["percent"].get<int>());
  }
  // An unbroken 1 to 8 shows that each key's reading came after its own step and before the next
  // one.
  EXPECT_EQ(shown, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_FALSE(std::filesystem::exists(dir + "/overlap")) << "two keys ran at once";
}

// The launcher shows the problem as it is: a sentence, not the socket's error.
TEST(TasksTest, StatusWithoutDaemonSaysSoInASentence) {
  testing::TempDir dir;
  // Nothing listens at this path, so the connection attempt fails.
  setenv("WENDRO_SOCKET", (dir / "gone.sock").c_str(), 1);
  std::vector<json> pushes;
  StatePtr state = recording_state(pushes);
  start_backend_status(state);
  ASSERT_TRUE(pump_until([&] { return !pushes.empty(); }));
  EXPECT_EQ(pushes[0]["status"]["problem"], kDaemonAway);
  // The problem must be the only member, with no other status fields beside it.
  EXPECT_EQ(pushes[0]["status"].size(), 1u);
}

}  // namespace
}  // namespace wendro::shell
