// The registry's method handlers as the dispatcher calls them, on real repositories, with the
// events they send read back from the state's bus.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "daemon/core/method_table.hpp"
#include "daemon/registry/app_discovery.hpp"
#include "daemon/registry/app_refs.hpp"
#include "daemon/registry/app_repo.hpp"
#include "daemon/registry/new_app_repo.hpp"
#include "daemon/registry/registry_methods.hpp"
#include "daemon/registry/stock_sync.hpp"
#include "daemon/registry/testing/registry_test_util.hpp"
#include "daemon/registry/testing/sample_apps.hpp"
#include "testing/test_env.hpp"

namespace wendro::daemon::registry {
namespace {

using test::git;
using test::rev;
using test::write_file;

// A built-in app imported from stock, and a generated one.
class Methods : public test::RegistryWithApps {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RegistryWithApps::SetUp());
    receiver = core::EventBus::subscribe(state->events, io.get_executor());
  }

  proto::RpcResult call(const std::string& method, nlohmann::json params,
                        core::CallerKind caller = core::CallerKind::shell()) {
    const core::MethodHandler* handler = table.find(method);
    if (!handler || !handler->sync) {
      ADD_FAILURE() << "no handler for " << method;
      return proto::rpc_error(proto::kInternalError, "no handler");
    }
    return handler->sync(core::Call{state, caller, method, std::move(params)});
  }

  std::vector<std::string> drain_events() {
    std::vector<std::string> out;
    while (auto got = receiver->try_next()) {
      if (auto* e = std::get_if<std::shared_ptr<const core::Event>>(&*got)) {
        out.push_back(core::serialize_event(**e).dump());
      }
    }
    return out;
  }

  void change(const std::string& app, const std::string& text) {
    write_file(app + "/src/index.html", text);
    ASSERT_TRUE(commit_working_changes(app, "Changed\n\nRequest: change\n"));
  }

  void add_job(const std::string& app_id, core::JobState job_state) {
    core::Job job;
    job.id = 1;
    job.app_id = app_id;
    job.state = job_state;
    core::lock_state(*state)->jobs[1] = job;
  }

  asio::io_context io;
  std::unique_ptr<core::EventBus::Receiver> receiver;
};

TEST_F(Methods, ResolvesAppRefs) {
  core::lock_state(*state)->hosts["tok"] =
      core::HostEntry{core::HostKind::app(), "clock", user + "/clock", "", true};
  struct Case {
    std::string name;
    core::CallerKind caller;
    std::optional<std::string> id, token;
    std::string want_id;  // empty: the error below
    proto::RpcError error;
  };
  const std::vector<Case> cases = {
      {"id wins over the token", core::CallerKind::shell(), "notes", "tok", "notes", {}},
      {"token alone", core::CallerKind::shell(), std::nullopt, "tok", "clock", {}},
      {"a frame acts through its token only", core::CallerKind::frame(), "notes", "tok", "clock",
       {}},
      {"neither", core::CallerKind::shell(), std::nullopt, std::nullopt, "",
       proto::rpc_error(proto::kInvalidParams, "give an app id or token")},
      {"unknown token", core::CallerKind::shell(), std::nullopt, "nope", "",
       proto::rpc_error(proto::kNotPermitted, "unknown window")},
      {"unknown app", core::CallerKind::shell(), "ghost", std::nullopt, "",
       proto::rpc_error(proto::kNoSuchApp, "no app ghost")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto app = resolve_app_ref(*state, c.caller, c.id, c.token);
    if (c.want_id.empty()) {
      ASSERT_FALSE(app);
      EXPECT_EQ(app.error(), c.error);
    } else {
      ASSERT_TRUE(app) << app.error().message;
      EXPECT_EQ(app.value().id, c.want_id);
    }
  }
}

TEST_F(Methods, RefusesNativeProgramsAndFoldersWithoutHistory) {
  test::write_package(stock + "/term", "term", "Terminal", "1.0.0", {}, "native = \"terminal\"\n");
  test::write_package(tmp / "plain/loose", "loose", "Loose", "1.0.0");
  auto state2 = test::make_state({stock, tmp / "plain"}, user, tmp / "data", "/bin/true");
  auto term = find_app(*state2, "term");
  auto loose = find_app(*state2, "loose");
  ASSERT_TRUE(term && loose);
  EXPECT_EQ(refuse_native(*term),
            proto::rpc_error(proto::kAppStateForbids,
                             "Terminal is a native program, not an app WendroShell can change"));
  EXPECT_EQ(refuse_native(*loose),
            proto::rpc_error(proto::kAppStateForbids, "Loose isn't in the app registry"));
  auto notes = find_app(*state, "notes");
  ASSERT_TRUE(notes);
  EXPECT_EQ(refuse_native(*notes), std::nullopt);
}

TEST_F(Methods, ListAndHistory) {
  auto list = call("apps.list", nullptr);
  ASSERT_TRUE(list);
  ASSERT_EQ(list.value().size(), 2u);
  EXPECT_EQ(list.value()[0]["id"], "clock");
  EXPECT_EQ(list.value()[0]["builtin"], true);
  EXPECT_EQ(list.value()[1]["id"], "notes");
  // A package in a folder whose name is not UTF-8 leaves the rest of the list as it is.
  test::write_package(user + "/bad\xff", "bad", "Bad", "1.0.0");
  auto still = call("apps.list", nullptr);
  ASSERT_TRUE(still) << still.error().message;
  EXPECT_EQ(still.value(), list.value());

  change(user + "/notes", "two\n");
  auto history = call("apps.history", {{"id", "notes"}});
  ASSERT_TRUE(history) << history.error().message;
  ASSERT_EQ(history.value().size(), 2u);
  EXPECT_EQ(history.value()[0]["current"], true);
  EXPECT_EQ(history.value()[0]["request"], "change");
  EXPECT_EQ(history.value()[1]["version"], "1.0.0");

  // A folder without a repository has no history.
  test::write_package(tmp / "plain/loose", "loose", "Loose", "1.0.0");
  auto state2 = test::make_state({tmp / "plain"}, user, tmp / "data", "/bin/true");
  state = state2;
  auto empty = call("apps.history", {{"id", "loose"}});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty.value(), nlohmann::json::array());

  auto missing = call("apps.history", {{"id", "ghost"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), proto::rpc_error(proto::kNoSuchApp, "no app ghost"));
}

TEST_F(Methods, Rollback) {
  std::string app = user + "/notes";
  std::string first = rev(app, "user");
  change(app, "two\n");
  drain_events();

  add_job("notes", core::JobState::kTesting);
  auto busy = call("apps.rollback", {{"id", "notes"}, {"commit", first}});
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(),
            proto::rpc_error(proto::kAppStateForbids, "Notes is being changed right now"));
  EXPECT_TRUE(drain_events().empty());

  add_job("notes", core::JobState::kDone);  // finished jobs don't count
  auto done = call("apps.rollback", {{"id", "notes"}, {"commit", first}});
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(done.value(), (nlohmann::json{{"restored", first.substr(0, 8)}, {"version", "1.0.0"}}));
  EXPECT_EQ(drain_events(),
            (std::vector<std::string>{
                R"({"app_id":"notes","type":"app.updated","version":"1.0.0"})"}));
  // The busy mark went with the rollback.
  EXPECT_TRUE(core::lock_state(*state)->busy_apps.empty());

  auto again = call("apps.rollback", {{"id", "notes"}, {"commit", first}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(),
            proto::rpc_error(proto::kInvalidParams, "that version is already installed"));
  auto stranger = call("apps.rollback", {{"id", "notes"}, {"commit", "0000000"}});
  ASSERT_FALSE(stranger);
  EXPECT_EQ(stranger.error().code, proto::kInvalidParams);
}

TEST_F(Methods, Reset) {
  auto generated = call("apps.reset", {{"id", "notes"}});
  ASSERT_FALSE(generated);
  EXPECT_EQ(generated.error(), proto::rpc_error(proto::kAppStateForbids, "Notes isn't a built-in app"));

  auto untouched = call("apps.reset", {{"id", "clock"}});
  ASSERT_TRUE(untouched) << untouched.error().message;
  EXPECT_EQ(untouched.value(), (nlohmann::json{{"backup", nullptr}, {"version", "1.0.0"}}));
  EXPECT_TRUE(drain_events().empty());

  std::string app = user + "/clock";
  write_file(app + "/manifest.toml", test::manifest_text("clock", "Clock", "1.0.1"));
  ASSERT_TRUE(commit_working_changes(app, "Mine\n\nRequest: mine\n"));
  add_job("clock", core::JobState::kPreview);
  auto busy = call("apps.reset", {{"id", "clock"}});
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), proto::rpc_error(proto::kAppStateForbids, "Clock is being changed right now"));

  add_job("clock", core::JobState::kRejected);
  auto reset = call("apps.reset", {{"id", "clock"}});
  ASSERT_TRUE(reset) << reset.error().message;
  EXPECT_EQ(reset.value(),
            (nlohmann::json{{"backup", "backup/before-reset-1"}, {"version", "1.0.0"}}));
  EXPECT_EQ(rev(app, "user"), rev(app, "stock"));
  EXPECT_EQ(drain_events(),
            (std::vector<std::string>{
                R"({"app_id":"clock","type":"app.updated","version":"1.0.0"})",
                R"({"type":"apps.changed"})"}));
}

TEST_F(Methods, SyncStockRefusedRebuildNotifies) {
  std::string app = user + "/clock";
  write_file(app + "/src/index.html", "mine\n");
  ASSERT_TRUE(commit_working_changes(app, "Mine\n\nRequest: make it mine\n"));
  write_file(stock + "/clock/src/index.html", "theirs\n");
  write_file(stock + "/clock/manifest.toml", test::manifest_text("clock", "Clock", "2.0.0"));
  drain_events();

  set_rebuild_on_stock(nullptr);  // no change jobs: every rebuild is refused
  auto result = call("apps.sync_stock", nullptr);
  ASSERT_TRUE(result);
  const std::string refusal = rebuild_unavailable().message;
  EXPECT_EQ(result.value(),
            (nlohmann::json::array(
                {{{"id", "clock"},
                  {"result", "stock 2.0.0 conflicts in src/index.html; couldn't rebuild: " +
                                 refusal}}})))
      << result.value().dump();
  auto events = drain_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].find(R"("type":"notification")"), std::string::npos) << events[0];
  EXPECT_NE(events[0].find("clock 2.0.0 is available, but your changes conflict with it"),
            std::string::npos)
      << events[0];

  // With the change jobs in place the rebuild starts, with the user's requests.
  std::vector<std::string> asked;
  set_rebuild_on_stock([&asked](const core::StatePtr&, const proto::AppInfo& a,
                                const std::string& version,
                                const std::vector<std::string>& requests)
                           -> proto::RpcExpected<std::uint64_t> {
    asked = requests;
    asked.push_back(a.id + " " + version);
    return std::uint64_t{12};
  });
  write_file(stock + "/clock/manifest.toml", test::manifest_text("clock", "Clock", "2.0.1"));
  auto second = call("apps.sync_stock", nullptr);
  set_rebuild_on_stock(nullptr);
  ASSERT_TRUE(second);
  EXPECT_EQ(second.value()[0]["result"],
            "stock 2.0.1 conflicts with your changes in src/index.html; rebuilding them (job 12)");
  EXPECT_EQ(asked, (std::vector<std::string>{"make it mine", "clock 2.0.1"}));
}

TEST(RebuildRequest, ListsTheRequestsInOrder) {
  EXPECT_EQ(rebuild_request_text("Clock", "2.0.0", {"bigger digits", "dark mode"}),
            "Clock was updated to stock version 2.0.0. Re-apply the changes the user had made to "
            "the previous version, adapted to the new code. The user asked for these, in order:"
            "\n- bigger digits\n- dark mode");
}

TEST_F(Methods, WindowMethodsReadTheirTextParams) {
  auto deb = call("packages.install_deb", {{"path", 5}});
  ASSERT_FALSE(deb);
  EXPECT_EQ(deb.error(), proto::rpc_error(proto::kInvalidParams, "the path must be absolute"));
  auto url = call("browser.open", nullptr);
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error().code, proto::kInvalidParams);
  for (const char* name : {"apps.list", "apps.launch", "apps.history", "apps.rollback",
                           "apps.reset", "apps.sync_stock", "apps.sandbox", "users.open",
                           "packages.updates", "packages.install_deb", "browser.open"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(table.find(name), nullptr);
  }
}

}  // namespace
}  // namespace wendro::daemon::registry
