// The dispatcher's routing for callers a socket test can't easily be: app sessions (with and
// without a version under test), the Settings app, and window frames holding a token.

#include "daemon/core/dispatcher.hpp"

#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "daemon/core/core_methods.hpp"
#include "testing/test_env.hpp"

namespace wendro::daemon::core {
namespace {

using nlohmann::json;
using proto::RpcResult;

// Flattens a reply to one comparable string: "ok" for a value, otherwise code and message joined
// by a space, such as "-32007 unknown window". The value is lost here, so tests that care about it
// check reply.value() themselves.
std::string outcome(const RpcResult& r) {
  if (r) return "ok";
  return std::to_string(r.error().code) + " " + r.error().message;
}

// Builds a new state, method table and io_context for each test and calls the dispatcher directly,
// with no socket. The constructor fills the host table, SetUp installs the hooks and handlers, and
// `dispatch` runs one request to its end. `state` keeps an executor of `io`, so it is declared
// after it: members are destroyed in reverse order, and the state must go first.
class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() {
    state = new_state({dir.path() + "/apps"}, dir.path() + "/apps", dir.path() + "/data",
                      dir.path() + "/prompts", "/bin/host", {"/bin/shell", "/bin/ctl"},
                      backends::Backend{backends::FakeBackend{}});
    // The same io_context that `dispatch` runs, so what is posted to the state's runtime is
    // carried out inside io.run().
    state->runtime = io.get_executor();
    register_core_methods(table);
    // Hosts in the table: an app window, a test run and the preview of job 4.
    auto inner = lock_state(*state);
    inner->hosts["tok-notes"] = HostEntry{HostKind::app(), "notes", "/p/notes", "/d/notes", false};
    // The last field marks the app as built in. This entry and the next differ only in their kind,
    // so a different answer for the two can come only from the test run.
    inner->hosts["tok-settings"] =
        HostEntry{HostKind::app(), "settings", "/p/settings", "/d/settings", true};
    inner->hosts["tok-settings-test"] =
        HostEntry{HostKind::test(), "settings", "/p/settings", "/d/settings", true};
    inner->hosts["tok-preview-4"] =
        HostEntry{HostKind::preview(4), "notes", "/p/notes", "/d/notes", false};
  }

  void SetUp() override {
    // Resolves the token in the state's host table, as filled by the constructor. The lock ends
    // with the lambda, which matters because the dispatcher takes it again for `model_ready` once
    // the hook returns.
    table.hooks.host_hello = [](const StatePtr& s, const json& params) -> proto::RpcExpected<AppSession> {
      std::string token = params.value("token", "");
      auto inner = lock_state(*s);
      auto it = inner->hosts.find(token);
      if (it == inner->hosts.end()) return proto::rpc_error(proto::kNotPermitted, "unknown host token");
      AppSession session{it->second.app_id, it->second.builtin, it->second.kind, {}, "", ""};
      session.manifest.id = it->second.app_id;
      // A built-in host also gets the system permission, so "tok-settings" meets both conditions
      // the dispatcher sets for the Settings app and "tok-notes" meets neither.
      session.manifest.permissions.system = it->second.builtin;
      return session;
    };
    // The granted host is made from the app's id, so a reply shows whose grants were used: "notes"
    // gives "notes.example.com".
    table.hooks.effective_grants = [](const State&, const std::string& id, bool,
                                      const proto::Manifest&) {
      return Grants{{id + ".example.com"}, false};
    };
    table.hooks.is_app_method = [](std::string_view m) {
      return m.starts_with("storage.") || m == "notify" || m == "settings.get";
    };
    // Notes whether it ran off the test's thread and echoes the session's app and the method.
    // "storage.boom" throws instead, to send an exception from the pool back through the
    // dispatcher.
    table.hooks.dispatch_app_method = [this](const StatePtr&, const AppSession& s,
                                             const std::string& method, json) -> RpcResult {
      pool_thread_seen = std::this_thread::get_id() != main_thread;
      if (method == "storage.boom") throw std::runtime_error("disk on fire");
      return json{{"app", s.app_id}, {"method", method}};
    };
    // Returns the granted hosts it was handed, which proves that the network grants reached the
    // fetch call.
    table.hooks.fetch = [](const std::string& app, const json&,
                           const std::vector<std::string>& granted) -> RpcResult {
      return json{{"app", app}, {"granted", granted}};
    };
    table.add("settings.claude_setup", RunOn::kTask,
              [](const Call&) -> RpcResult { return json("setup"); });
    // These handlers return their params unchanged, so a test sees exactly what the dispatcher
    // passed on after its checks and after dropping a frame's id.
    for (const char* name : {"apps.mutate", "mutation.accept", "apps.reset"}) {
      table.add(name, RunOn::kTask, [](const Call& call) -> RpcResult { return call.params; });
    }
    table.add("apps.history", RunOn::kPool, [](const Call&) -> RpcResult {
      throw std::runtime_error("history task died");
    });
  }

  // Runs one request to completion on the calling thread. `caller` is taken by reference because a
  // successful host.hello replaces it, and later calls in the same test must see the new session.
  RpcResult dispatch(CallerKind& caller, const std::string& method, json params = nullptr) {
    proto::Request request{"2.0", json(1), method, std::move(params)};
    // Stays empty if the coroutine doesn't reach its last line. asio::detached drops an exception
    // that escapes it, so such a failure shows up as code 0, "did not finish".
    std::optional<RpcResult> out;
    // Capturing by reference works because io.run() below returns before these locals go out of
    // scope.
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          RpcResult r = co_await dispatch_request(state, table, caller, request);
          out.emplace(std::move(r));
        },
        asio::detached);
    // An io_context that has run out of work stays stopped. Without the restart a test's second
    // dispatch would return at once with "did not finish".
    io.restart();
    io.run();
    return out ? std::move(*out) : proto::rpc_error(0, "did not finish");
  }

  // Opens an app session the way a window does, starting from a caller with no rights of its own.
  // The checks are EXPECT, since ASSERT can't be used in a function that returns a value.
  CallerKind hello(const std::string& token) {
    CallerKind caller = CallerKind::other();
    EXPECT_EQ(outcome(dispatch(caller, "host.hello", {{"token", token}})), "ok");
    EXPECT_TRUE(caller.is_app());
    return caller;
  }

  wendro::testing::TempDir dir;
  asio::io_context io;
  StatePtr state;
  MethodTable table;
  // Taken on the thread that builds the fixture, which is also the one that runs `io`; a hook that
  // sees another id is therefore on the pool.
  std::thread::id main_thread = std::this_thread::get_id();
  bool pool_thread_seen = false;
};

TEST_F(DispatcherTest, HostHelloMakesAnAppSessionAndASecondOneSwitchesIt) {
  // Set to true so that the reply can't pass with the flag's false value. The lock is a temporary
  // and is released at the end of this statement, before the dispatcher needs it.
  lock_state(*state)->model_ready = true;
  CallerKind caller = CallerKind::frame();
  RpcResult reply = dispatch(caller, "host.hello", {{"token", "tok-notes"}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply.value(), (json{{"app_id", "notes"}, {"builtin", false},
                                 {"grants", {{"clipboard", false}, {"network", {"notes.example.com"}}}},
                                 {"model_ready", true}}));
  ASSERT_TRUE(caller.is_app());
  EXPECT_EQ(caller.session->app_id, "notes");

  // A refused hello returns before `caller` is assigned, so the earlier session stays in force.
  EXPECT_EQ(outcome(dispatch(caller, "host.hello", {{"token", "nope"}})), "-32007 unknown host token");
  EXPECT_EQ(caller.session->app_id, "notes");
  ASSERT_TRUE(dispatch(caller, "host.hello", {{"token", "tok-settings"}}));
  EXPECT_EQ(caller.session->app_id, "settings");
}

TEST_F(DispatcherTest, AppMethodsRunOnThePoolForSessionsOnly) {
  CallerKind app = hello("tok-notes");
  RpcResult reply = dispatch(app, "storage.get", {{"key", "k"}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply.value(), (json{{"app", "notes"}, {"method", "storage.get"}}));
  EXPECT_TRUE(pool_thread_seen);
  // The exception thrown on the pool is caught in the dispatcher and answered as an internal error
  // with its text; the session can go on making calls.
  EXPECT_EQ(outcome(dispatch(app, "storage.boom")), "-32603 disk on fire");
  // Table methods other than the open ones refuse app sessions.
  EXPECT_EQ(outcome(dispatch(app, "apps.mutate", {{"id", "x"}, {"kind", "change"}, {"text", "t"}})),
            "-32003 only the OS frame can change apps (this needs a real user action)");
  EXPECT_EQ(outcome(dispatch(app, "ping")), "ok");

  CallerKind shell = CallerKind::shell();
  // The shell reaches an app method only if the table holds a shell version of it. "notify" has
  // one, "storage.get" has none and falls through to the refusal.
  EXPECT_EQ(outcome(dispatch(shell, "storage.get")), "-32007 app methods need host.hello first");
  EXPECT_EQ(outcome(dispatch(shell, "notify", {{"title", "t"}})), "ok");
}

TEST_F(DispatcherTest, FetchAndClaudeSetupRules) {
  struct Case {
    const char* name;
    std::optional<std::string> token;  // none: the shell
    std::string fetch, setup;
  };
  // The settings app under test is still built in with the system permission, so its kind alone
  // costs it both calls. The preview row shows that a preview counts as under test for the network
  // too.
  std::vector<Case> cases = {
      {"shell", std::nullopt, "-32007 net.fetch is for apps", "ok"},
      {"app window", "tok-notes", "ok", "-32007 only the Settings app can set up Claude Code"},
      {"settings app", "tok-settings", "ok", "ok"},
      {"settings app under test", "tok-settings-test", "-32007 no network while testing a new version",
       "-32007 only the Settings app can set up Claude Code"},
      {"preview", "tok-preview-4", "-32007 no network while testing a new version",
       "-32007 only the Settings app can set up Claude Code"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallerKind caller = c.token ? hello(*c.token) : CallerKind::shell();
    RpcResult fetched = dispatch(caller, "net.fetch", {{"url", "https://x.example.com/"}});
    EXPECT_EQ(outcome(fetched), c.fetch);
    if (fetched) {
      // The list holds one host made from the session's own app id, for example
      // ["settings.example.com"] for the settings window.
      EXPECT_EQ(fetched.value()["granted"], json({caller.session->app_id + ".example.com"}));
    }
    EXPECT_EQ(outcome(dispatch(caller, "settings.claude_setup")), c.setup);
  }
}

TEST_F(DispatcherTest, WindowFramesActOnlyThroughTheirOwnToken) {
  CallerKind frame = CallerKind::frame();
  // An id from a frame is dropped: the app is found from the token alone.
  RpcResult reset = dispatch(frame, "apps.reset", {{"id", "other-app"}, {"token", "tok-notes"}});
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset.value(), (json{{"token", "tok-notes"}}));
  RpcResult by_array = dispatch(frame, "apps.reset", json::array({"other-app", "tok-notes"}));
  ASSERT_TRUE(by_array);
  // In an array the id is set to null, not erased: erasing it would move the token from index 1 to
  // index 0, where it would be read as the id.
  EXPECT_EQ(by_array.value(), json::array({nullptr, "tok-notes"}));

  // The record itself is valid, so the error is about the missing token and not about a malformed
  // parameter.
  EXPECT_EQ(outcome(dispatch(frame, "apps.mutate", {{"id", "notes"}, {"kind", "change"}, {"text", "t"}})),
            "-32602 a window token is required");
  RpcResult mutate = dispatch(frame, "apps.mutate", {{"id", "x"}, {"token", "tok-notes"}, {"kind", "change"}, {"text", "t"}});
  ASSERT_TRUE(mutate);
  EXPECT_FALSE(mutate.value().contains("id"));

  struct Case {
    json params;
    std::string expected;
  };
  // Only the token of job 4's own preview may decide job 4. With id 5 the same token fails,
  // because its host entry is the preview of job 4 and not of job 5; a missing or unknown token
  // gets the same answer as a wrong one.
  std::vector<Case> cases = {
      {{{"id", 4}, {"token", "tok-preview-4"}}, "ok"},
      {{{"id", 4}, {"token", "tok-notes"}}, "-32007 unknown window"},
      {{{"id", 5}, {"token", "tok-preview-4"}}, "-32007 unknown window"},
      {{{"id", 4}}, "-32007 unknown window"},
      {{{"id", 4}, {"token", "nope"}}, "-32007 unknown window"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params.dump());
    EXPECT_EQ(outcome(dispatch(frame, "mutation.accept", c.params)), c.expected);
  }
  // The shell decides by job id alone.
  CallerKind shell = CallerKind::shell();
  EXPECT_EQ(outcome(dispatch(shell, "mutation.accept", {{"id", 4}})), "ok");
}

TEST_F(DispatcherTest, AFailedPoolTaskIsAnInternalError) {
  CallerKind shell = CallerKind::shell();
  EXPECT_EQ(outcome(dispatch(shell, "apps.history", {{"id", "notes"}})), "-32603 history task died");
  // SetUp adds no handler for apps.rollback, so even the shell gets the method-not-found error
  // that an unknown name gets.
  EXPECT_EQ(outcome(dispatch(shell, "apps.rollback", {{"id", "notes"}})),
            "-32601 no method apps.rollback");
}

}  // namespace
}  // namespace wendro::daemon::core
