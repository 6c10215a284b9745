// The daemon's `backend.status` around the model backends' check: the reply made from the
// resolved backend's status, the 20 s cache, and a daemon without the check.

#include "daemon/core/backend_status.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "daemon/core/core_methods.hpp"
#include "testing/test_env.hpp"

namespace wendro::daemon::core {
namespace {

using nlohmann::json;
using proto::RpcResult;

// The expected text is spelled out again here, so a change of the daemon's wording fails the test.
const char* const kAutoNotInstalled =
    "To create apps, install Claude Code and sign in (in a terminal: "
    "wendro-install-claude-code), or add an API key in Settings.";

json claude_code_missing() {
  return json{{"backend", "claude-code"},
              {"installed", false},
              {"logged_in", false},
              {"model", "m"},
              {"problem", "not installed"}};
}

class BackendStatusTest : public ::testing::Test {
 protected:
  void make_state(backends::Backend backend) {
    state = new_state({}, dir.path() + "/apps", dir.path() + "/data", dir.path() + "/prompts",
                      "/bin/host", {"/bin/shell", "/bin/ctl"}, std::move(backend));
    // Points the state at the io_context that call() runs.
    state->runtime = io.get_executor();
  }

  /// Plugs in a check that answers `answer` and counts its runs.
  void plug_check() {
    // The closure stays in the table's hooks, so its captured `this` outlives each coroutine it
    // starts.
    table.hooks.backend_status = [this](StatePtr) -> asio::awaitable<json> {
      ++checks;
      co_return answer;
    };
  }

  // Runs the registered handler to its end on the test's own thread and returns its reply. A
  // missing handler or one that never finishes becomes an error reply with code 0, so a test fails
  // instead of hanging on a wait.
  RpcResult call() {
    std::optional<RpcResult> out;
    const MethodHandler* handler = table.find("backend.status");
    if (!handler || !handler->async) return proto::rpc_error(0, "no handler");
    // Capturing by reference works because io.run() below returns before `handler` and `out` go
    // out of scope.
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          Call request{state, CallerKind::other(), "backend.status", nullptr};
          // The request and the awaitable are named before the co_await, for the GCC 12 reason
          // given at run_blocking.
          asio::awaitable<RpcResult> pending = handler->async(std::move(request));
          RpcResult r = co_await std::move(pending);
          out.emplace(std::move(r));
        },
        asio::detached);
    // An io_context that has run out of work stays stopped; without the restart a second call()
    // would return at once with `out` empty.
    io.restart();
    io.run();
    return out ? std::move(*out) : proto::rpc_error(0, "did not finish");
  }

  BackendStatusTest() { register_core_methods(table); }

  // Members are destroyed in reverse order, so the fixture lets go of the state before the
  // io_context and the directory.
  wendro::testing::TempDir dir;
  asio::io_context io;
  StatePtr state;
  MethodTable table;
  json answer;
  // Tells a cached reply from a fresh one that happens to be equal.
  int checks = 0;
};

backends::Backend automatic() {
  return backends::Backend{
      backends::AutoBackend{backends::ApiBackend{}, backends::ClaudeCodeBackend{}}};
}

// Only the automatic choice with Claude Code not installed gets the new problem text; the other
// three statuses must come through unchanged.
TEST_F(BackendStatusTest, AutomaticChoiceExplainsAMissingClaudeCode) {
  json installed_not_signed_in = claude_code_missing();
  installed_not_signed_in["installed"] = true;
  json api = {{"backend", "api"}, {"installed", true}, {"logged_in", false},
              {"model", "m"},     {"plan", "API"},     {"problem", "no key"}};
  json explained = claude_code_missing();
  explained["problem"] = kAutoNotInstalled;
  struct Case {
    const char* name;
    backends::Backend backend;
    json resolved;
    json want;
  };
  const Case cases[] = {
      {"automatic, Claude Code missing", automatic(), claude_code_missing(), explained},
      {"automatic, Claude Code not signed in", automatic(), installed_not_signed_in,
       installed_not_signed_in},
      {"automatic resolved to the API", automatic(), api, api},
      {"Claude Code chosen by name", backends::Backend{backends::ClaudeCodeBackend{}},
       claude_code_missing(), claude_code_missing()},
  };
  plug_check();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new state for each case starts with an empty cache; otherwise the first case's reply would
    // answer the rest.
    make_state(c.backend);
    answer = c.resolved;
    RpcResult reply = call();
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply.value(), c.want);
    // The cache holds the finished reply, with the explanation already in it, not the raw answer
    // of the check.
    EXPECT_EQ(lock_state(*state)->backend_status->status, c.want);
  }
}

TEST_F(BackendStatusTest, CachedForTwentySeconds) {
  make_state(automatic());
  plug_check();
  answer = claude_code_missing();
  json first = call().value();
  // Within 20 s the stored answer stands, whatever the check would say now.
  answer = json{{"backend", "api"}, {"installed", true}, {"logged_in", true}, {"model", "m"}};
  EXPECT_EQ(call().value(), first);
  EXPECT_EQ(checks, 1);

  // Ages the entry instead of sleeping: 19 s plus the moment the test has taken still truncates to
  // 19, which is below 20.
  lock_state(*state)->backend_status->at -= std::chrono::seconds(19);
  EXPECT_EQ(call().value(), first);
  EXPECT_EQ(checks, 1);

  // Now 19 + 1 = 20 s, the first age that is too old, so the check runs a second time.
  lock_state(*state)->backend_status->at -= std::chrono::seconds(1);
  EXPECT_EQ(call().value(), answer);
  EXPECT_EQ(checks, 2);

  // An emptied cache (settings applied, a key stored) computes afresh at once.
  lock_state(*state)->backend_status.reset();
  EXPECT_EQ(call().value(), answer);
  // The answer has not changed since the last call, so only the count shows that the check ran
  // again.
  EXPECT_EQ(checks, 3);
}

// Without plug_check() the hook stays empty: the method is registered, yet it must answer as if
// unknown and leave the cache empty.
TEST_F(BackendStatusTest, NoMethodWithoutTheModelBackends) {
  make_state(backends::Backend{backends::FakeBackend{}});
  RpcResult reply = call();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().code, proto::kMethodNotFound);
  EXPECT_EQ(reply.error().message, "no method backend.status");
  EXPECT_FALSE(lock_state(*state)->backend_status);
}

}  // namespace
}  // namespace wendro::daemon::core
