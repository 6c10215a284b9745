// The registry's methods behind the daemon's real dispatcher: its access rules and the frame's
// token rule meet the handlers here.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "daemon/core/dispatcher.hpp"
#include "daemon/core/method_table.hpp"
#include "daemon/registry/app_repo.hpp"
#include "daemon/registry/new_app_repo.hpp"
#include "daemon/registry/registry_methods.hpp"
#include "daemon/registry/stock_sync.hpp"
#include "daemon/registry/testing/registry_test_util.hpp"
#include "daemon/registry/testing/sample_apps.hpp"
#include "testing/test_env.hpp"

namespace wendro::daemon::registry {
namespace {

// Sends requests through core::dispatch_request as a caller of a chosen kind, instead of calling
// the handlers directly.
class Dispatch : public test::RegistryWithApps {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RegistryWithApps::SetUp());
    // Ties the token to the notes app, so a frame call that carries it speaks for notes whatever
    // id it sends.
    core::lock_state(*state)->hosts["notes-token"] =
        core::HostEntry{core::HostKind::app(), "notes", user + "/notes", "", false};
  }

  // Runs one request to its end on an io_context of its own, so the tests read like plain calls.
  // The coroutine refers to locals of this function, which works because run() returns before they
  // go.
  proto::RpcResult call(core::CallerKind caller, const std::string& method,
                        nlohmann::json params) {
    asio::io_context io;
    proto::Request request;
    request.id = 1;
    request.method = method;
    request.params = std::move(params);
    std::optional<proto::RpcResult> out;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          out.emplace(co_await core::dispatch_request(state, table, caller, request));
        },
        asio::detached);
    io.run();
    // Still empty when the coroutine threw, since detached drops the exception, or when run() ran
    // out of work before the reply came.
    if (!out) return proto::rpc_error(proto::kInternalError, "no reply");
    return std::move(*out);
  }

};

// The token decides, not the id: asking for clock with the notes token gets the one-entry history
// of Notes, and the refused reset names Notes as well.
TEST_F(Dispatch, AFrameSeesOnlyItsOwnApp) {
  auto history = call(core::CallerKind::frame(), "apps.history",
                      {{"id", "clock"}, {"token", "notes-token"}});
  ASSERT_TRUE(history) << history.error().message;
  ASSERT_EQ(history.value().size(), 1u);
  EXPECT_EQ(history.value()[0]["summary"], "Notes");

  auto reset = call(core::CallerKind::frame(), "apps.reset",
                    {{"id", "clock"}, {"token", "notes-token"}});
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error(), proto::rpc_error(proto::kAppStateForbids, "Notes isn't a built-in app"));

  // Without a token the frame gets a parameter error; the id alone is no fallback.
  auto by_id = call(core::CallerKind::frame(), "apps.history", {{"id", "clock"}});
  ASSERT_FALSE(by_id);
  EXPECT_EQ(by_id.error().code, proto::kInvalidParams);
}

// The cases send the same parameters, without a token, and must get the access rule's own text, so
// the refusal has to come before a handler's checks.
TEST_F(Dispatch, AccessRulesComeFirst) {
  struct Case {
    core::CallerKind caller;
    std::string method;
    std::string message;
  };
  const std::string shell_only = "only the shell can create apps (this needs a real user action)";
  const std::string frame_only = "only the OS frame can change apps (this needs a real user action)";
  const std::vector<Case> cases = {
      {core::CallerKind::other(), "apps.reset", frame_only},
      {core::CallerKind::other(), "apps.rollback", frame_only},
      {core::CallerKind::frame(), "apps.sync_stock", shell_only},
      {core::CallerKind::frame(), "apps.sandbox", shell_only},
      {core::CallerKind::other(), "users.open", shell_only},
      {core::CallerKind::other(), "browser.open", shell_only},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    auto r = call(c.caller, c.method, {{"id", "clock"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
  }
  // Listing is open to other callers too and works with null parameters.
  auto list = call(core::CallerKind::other(), "apps.list", nullptr);
  ASSERT_TRUE(list);
  EXPECT_EQ(list.value().size(), 2u);
}

TEST_F(Dispatch, ShellRunsPoolMethods) {
  std::string app = user + "/clock";
  std::string first = test::rev(app, "user");
  test::write_file(app + "/src/index.html", "mine\n");
  ASSERT_TRUE(commit_working_changes(app, "Mine\n\nRequest: mine\n"));
  // The shell names the app by id and needs no token, unlike a frame. The reply shortens the
  // commit to its first 8 characters.
  auto rolled = call(core::CallerKind::shell(), "apps.rollback", {{"id", "clock"}, {"commit", first}});
  ASSERT_TRUE(rolled) << rolled.error().message;
  EXPECT_EQ(rolled.value()["restored"], first.substr(0, 8));
  auto synced = call(core::CallerKind::shell(), "apps.sync_stock", nullptr);
  ASSERT_TRUE(synced) << synced.error().message;
  // Only clock is listed: notes isn't a built-in app and gets no entry.
  EXPECT_EQ(synced.value(), nlohmann::json::parse(R"([{"id":"clock","result":"unchanged"}])"));
}

}  // namespace
}  // namespace wendro::daemon::registry
