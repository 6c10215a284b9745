/*
 * Runs the dispatcher, the event handler and page recovery against a ShellState that has no
 * windows and no daemon. Recording fills in the hooks, so a test sends a message or event, then
 * reads the recorded pushes, the exit codes or the state itself. The hook clock moves only when a
 * test sets now, which makes the age limits exact. Exit code 3 is what a broken part leaves in
 * exits.
 */
#include "shell/dispatcher.hpp"

#include <gtest/gtest.h>

#include "base/file_io.hpp"
#include "shell/event_stream.hpp"
#include "shell/page_recovery.hpp"
#include "testing/test_env.hpp"

namespace wendro::shell {
namespace {

using nlohmann::json;

// A state without windows: pushes are recorded, the clock is set by hand, exits are noted.
struct Recording {
  StatePtr state = std::make_shared<ShellState>();
  std::vector<std::pair<std::string, json>> pushes;
  std::vector<int> exits;
  Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
  testing::TempDir dir;

  // Daemon calls fail to connect, since nothing creates none.sock, and runtime files land in the
  // temporary directory. The hooks capture this, so a Recording must stay where it was built: a
  // copy's state would still write to the first object.
  Recording() {
    setenv("WENDRO_SOCKET", (dir / "none.sock").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    state->hooks.push = [this](Surface& s, const json& m) { pushes.emplace_back(s.name, m); };
    state->hooks.now = [this] { return now; };
    state->hooks.exit = [this](int code) { exits.push_back(code); };
    // A descriptor is what makes a surface a part that can break. The panel, launcher and desktop
    // get one; prompt, system and osd don't, and the safe surface is left unset.
    auto make = [&](const char* name, std::optional<PartDescriptor> part) {
      auto surface = std::make_shared<Surface>();
      surface->name = name;
      surface->descriptor = part;
      surface->root = dir.path();
      surface->created = now;
      return surface;
    };
    state->panel = make("panel", kParts[0]);
    state->launcher = make("launcher", kParts[1]);
    state->desktop = make("desktop", kParts[2]);
    state->prompt = make("prompt", std::nullopt);
    state->system = make("system", std::nullopt);
    state->osd = make("osd", std::nullopt);
  }
  std::vector<std::string> types_to(const std::string& surface) const {
    std::vector<std::string> types;
    for (const auto& [name, message] : pushes) {
      if (name == surface) types.push_back(message.value("type", ""));
    }
    return types;
  }
};

TEST(DispatcherTest, PanelReadyGetsItsState) {
  Recording r;
  // No usage is set and no toplevels hook exists, so the expected list has no usage message but
  // still a toplevels one.
  r.state->safe_reason = "Safe mode was requested.";
  // Job 2 goes in before job 1, so ascending order can't come from insertion.
  r.state->jobs[2] = {{"id", 2}, {"state", "running"}};
  r.state->jobs[1] = {{"id", 1}, {"state", "done"}};
  dispatch_ui_message(r.state, "panel", R"({"type":"ready"})");
  EXPECT_TRUE(r.state->panel->ready);
  EXPECT_EQ(r.types_to("panel"),
            (std::vector<std::string>{"launcher", "toplevels", "job", "job", "tasks", "safe-mode",
                                      "tray", "notifications", "updates"}));
  for (const auto& [name, message] : r.pushes) {
    if (message["type"] == "job") {
      EXPECT_EQ(message["job"]["id"], 1) << "jobs go out in ascending id";
      break;
    }
  }
}

TEST(DispatcherTest, PageErrorsBreakYoungPartsOnly) {
  struct Case {
    const char* name;
    const char* sender;
    bool ready;
    int age_s;
    bool breaks;
    bool panel_error;
  };
  // The 8 s row sits exactly on the limit and counts as old enough. The osd is neither ready nor
  // old, but without a descriptor its error is only logged.
  const Case cases[] = {
      {"launcher ready 5 s after load", "launcher", true, 5, true, false},
      {"launcher not ready after 9 s", "launcher", false, 9, true, false},
      {"launcher ready 9 s after load", "launcher", true, 9, false, true},
      {"launcher ready 8 s after load", "launcher", true, 8, false, true},
      {"panel after 9 s", "panel", true, 9, false, false},
      {"osd", "osd", false, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recording r;
    Surface& s = surface_by_name(*r.state, c.sender);
    s.ready = c.ready;
    r.now = s.created + std::chrono::seconds(c.age_s);
    dispatch_ui_message(r.state, c.sender, R"({"type":"__error","message":"boom"})");
    EXPECT_EQ(r.exits, c.breaks ? std::vector<int>{3} : std::vector<int>{});
    const auto to_panel = r.types_to("panel");
    EXPECT_EQ(!to_panel.empty(), c.panel_error);
    if (c.panel_error) {
      EXPECT_EQ(r.pushes.back().second["message"], "The launcher hit an error: boom");
    }
  }
}

TEST(DispatcherTest, RefusedAndUnreadableMessagesChangeNothing) {
  // The third row gets as far as the launcher_open check; the last one relies on arg_id refusing
  // -1, so no cancel is started.
  const char* messages[][2] = {
      {"panel", R"({"type":"launch","id":"notes"})"},
      {"panel", R"({"type":"job.cancel","id":"7"})"},
      {"launcher", R"({"type":"run","request":"a clock"})"},  // the launcher is closed
      {"system", R"({"type":"system.do","action":"job.cancel","arg":{"id":-1}})"},
  };
  for (const auto& [sender, text] : messages) {
    SCOPED_TRACE(text);
    Recording r;
    dispatch_ui_message(r.state, sender, text);
    EXPECT_TRUE(r.pushes.empty());
    EXPECT_FALSE(r.state->launcher_open);
  }
}

// With no daemon listening, a launch from the launcher leaves a sentence on the panel, never the
// socket's error.
TEST(DispatcherTest, LaunchWithoutDaemonSaysSoInASentence) {
  Recording r;
  dispatch_ui_message(r.state, "launcher", R"({"type":"launch","id":"notes"})");
  ASSERT_EQ(r.types_to("panel"), (std::vector<std::string>{"error"}));
  EXPECT_EQ(r.pushes.back().second["message"], kDaemonAway);
}

// A page whose web process ends is loaded again (a new load the watchdog counts from); the third
// end within a minute makes a part broken, while ends further apart never add up.
TEST(PageRecoveryTest, ReloadsUntilThreeEndsWithinAMinute) {
  struct Case {
    const char* name;
    const char* surface;
    std::vector<int> seconds;  // when each end comes
    std::uint32_t loads;       // loads begun after them
    bool broken;
  };
  // With ends at 0, 20 and 59 s, the third falls within a minute of the first, so it breaks the
  // part and begins no load: two loads for three ends. At 0, 40 and 61 s the first end is too old
  // to count, so a third load begins.
  const Case cases[] = {
      {"one end reloads", "panel", {0}, 1, false},
      {"two ends reload twice", "desktop", {0, 30}, 2, false},
      {"three within a minute break the part", "launcher", {0, 20, 59}, 2, true},
      {"three spread over more than a minute", "panel", {0, 40, 61}, 3, false},
      {"the shell's own page is left alone", "system", {0, 1, 2}, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recording r;
    const Clock::time_point start = r.now;
    Surface& surface = surface_by_name(*r.state, c.surface);
    for (int at : c.seconds) {
      r.now = start + std::chrono::seconds(at);
      // Set before each end so that a load, which clears it, can be told from no load.
      surface.ready = true;
      recover_page(r.state, surface, "crashed");
    }
    EXPECT_EQ(surface.load_count, c.loads);
    EXPECT_EQ(r.exits, c.broken ? std::vector<int>{3} : std::vector<int>{});
    if (c.broken) {
      auto failure = base::read_file(r.dir / "wendro/shell-failure");
      ASSERT_TRUE(failure);
      EXPECT_EQ(*failure, "The launcher is broken: its page crashed");
    } else if (c.loads == c.seconds.size()) {
      // As many loads as ends means the last end began one, so ready is cleared and the surface's
      // age starts from that moment.
      EXPECT_FALSE(surface.ready);
      EXPECT_EQ(surface.created, r.now);
    } else {
      EXPECT_TRUE(surface.ready) << "the last end began a load";
    }
  }
}

// The launcher that was open when its page ended is closed, so it opens afresh.
TEST(PageRecoveryTest, OpenLauncherClosesWithItsPage) {
  Recording r;
  r.state->launcher_open = true;
  recover_page(r.state, *r.state->launcher, "crashed");
  EXPECT_FALSE(r.state->launcher_open);
  EXPECT_EQ(r.types_to("launcher"), (std::vector<std::string>{"launcher"}));
}

TEST(DispatcherTest, DoNotDisturbTakesOnlyABoolean) {
  Recording r;
  // Starts on, so the change to false shows that "yes" is read as off and not ignored.
  r.state->do_not_disturb = true;
  dispatch_ui_message(r.state, "system", R"({"type":"system.do","action":"dnd.set","arg":{"on":"yes"}})");
  EXPECT_FALSE(r.state->do_not_disturb);
}

TEST(EventsTest, JobTableKeepsSixAndOpensTasksOnce) {
  Recording r;
  // Failed jobs get no removal timer, so the size limit alone decides what goes: after seven jobs,
  // id 1 is dropped and 2 is the lowest.
  for (int id = 1; id <= 7; ++id) {
    handle_daemon_event(r.state, {{"type", "job"}, {"job", {{"id", id}, {"state", "failed"}}}});
  }
  ASSERT_EQ(r.state->jobs.size(), 6u);
  EXPECT_EQ(r.state->jobs.begin()->first, 2u);

  struct Case {
    const char* name;
    json job;
    bool opens;
  };
  // The limit is 10 s: 9999 ms opens the tasks panel, 10000 doesn't, and a missing elapsed time
  // counts as young. A job without an id opens nothing.
  const Case cases[] = {
      {"young", {{"id", 10}, {"state", "running"}, {"elapsed_ms", 9999}}, true},
      {"old", {{"id", 11}, {"state", "running"}, {"elapsed_ms", 10000}}, false},
      {"no elapsed", {{"id", 12}, {"state", "running"}}, true},
      {"no id", {{"state", "running"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recording fresh;
    handle_daemon_event(fresh.state, {{"type", "job"}, {"job", c.job}});
    EXPECT_EQ(fresh.state->system_panel == "tasks", c.opens);
    // With the panel shut again, a repeat finds its id in the jobs table and so can't reopen it.
    fresh.state->system_panel.clear();
    fresh.state->system->shown = false;
    handle_daemon_event(fresh.state, {{"type", "job"}, {"job", c.job}});
    EXPECT_TRUE(fresh.state->system_panel.empty()) << "a second event never opens it";
  }
}

TEST(EventsTest, NotificationsKeepFiftyAndRespectDoNotDisturb) {
  Recording r;
  for (int i = 0; i < 51; ++i) {
    handle_daemon_event(r.state, {{"type", "notification"}, {"notification", {{"title", std::to_string(i)}}}});
  }
  // Title i gets id i + 1. After 51 arrivals title "0" has dropped off the back, while unread
  // still counts all 51.
  ASSERT_EQ(r.state->notifications.size(), 50u);
  EXPECT_EQ(r.state->notifications.front()["title"], "50");
  EXPECT_EQ(r.state->notifications.back()["title"], "1");
  EXPECT_EQ(r.state->notifications.front()["id"], 51);
  EXPECT_EQ(r.state->unread, 51u);

  // Cleared so that only the quiet notification's pushes count: the list goes out, the single
  // notification message doesn't.
  r.pushes.clear();
  r.state->do_not_disturb = true;
  handle_daemon_event(r.state, {{"type", "notification"}, {"notification", {{"title", "quiet"}}}});
  EXPECT_EQ(r.types_to("panel"), std::vector<std::string>{"notifications"});
}

TEST(EventsTest, PermissionQueueDropsRepeats) {
  Recording r;
  // The repeat carries the same id and is dropped. Closing compares JSON values, so "4" doesn't
  // match 4 and the request stays queued.
  const json request = {{"id", 4}, {"app_id", "notes"}};
  handle_daemon_event(r.state, {{"type", "permission.request"}, {"request", request}});
  handle_daemon_event(r.state, {{"type", "permission.request"}, {"request", request}});
  ASSERT_EQ(r.state->permissions.size(), 1u);
  EXPECT_TRUE(r.state->prompt->shown);
  handle_daemon_event(r.state, {{"type", "permission.closed"}, {"id", "4"}});
  EXPECT_EQ(r.state->permissions.size(), 1u) << "a string id is not the number";
  handle_daemon_event(r.state, {{"type", "permission.closed"}, {"id", 4}});
  EXPECT_TRUE(r.state->permissions.empty());
  EXPECT_FALSE(r.state->prompt->shown);
}

}  // namespace
}  // namespace wendro::shell
