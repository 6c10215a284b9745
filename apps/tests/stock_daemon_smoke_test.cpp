// Packages through the daemon's own smoke test: the stock apps, and the fake backend's apps with
// their changes. The daemon's code runs in this process and serves its socket, so the test
// window says host.hello and gets a real session (as a window under test, refused what such a
// window is refused).

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "apps/tests/host_run.hpp"
#include "daemon/backends/fake_backend.hpp"
#include "daemon/core/core_methods.hpp"
#include "daemon/core/method_table.hpp"
#include "daemon/core/socket_server.hpp"
#include "daemon/core/state.hpp"
#include "daemon/jobs/prompt_assembly.hpp"
#include "daemon/jobs/reply_applier.hpp"
#include "daemon/jobs/smoke_run.hpp"
#include "daemon/registry/app_discovery.hpp"
#include "daemon/registry/registry_methods.hpp"
#include "daemon/registry/stock_sync.hpp"
#include "daemon/registry/testing/registry_test_util.hpp"
#include "daemon/services/app_services.hpp"
#include "proto/manifest.hpp"
#include "testing/test_env.hpp"

namespace wendro::apps {
namespace {

namespace core = daemon::core;
namespace jobs = daemon::jobs;
namespace reg = daemon::registry;
using namespace std::chrono_literals;

std::string outcome_text(const jobs::CheckOutcome& outcome) {
  if (std::holds_alternative<jobs::check::Passed>(outcome)) return "passed";
  if (auto* refused = std::get_if<jobs::check::Refused>(&outcome)) return refused->message;
  return "failed: " + std::get<jobs::check::Failed>(outcome).error.detail;
}

// The daemon's code in this process, serving its socket, with stock packages copied in and
// created apps in the user's folder; `run` plays the daemon's whole smoke test on a package.
class DaemonSmoke : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(stock_);
    std::filesystem::create_directories(user_);
  }

  void start() {
    state_ = core::new_state({user_, stock_}, user_, data_, "", testing::program("wendro-host"),
                             {"", ""}, daemon::backends::Backend{daemon::backends::FakeBackend{}});
    state_->runtime = io_.get_executor();
    auto table = std::make_shared<core::MethodTable>();
    core::register_core_methods(*table);
    daemon::services::register_services(*table);
    reg::register_methods(*table);
    reg::sync_stock(state_);
    auto claimed = core::claim_socket(io_.get_executor(), tmp_ / "wendrod.sock");
    ASSERT_TRUE(claimed.ok()) << claimed.error().to_string();
    acceptor_ = std::move(claimed).value();
    asio::co_spawn(io_, core::accept_loop(state_, table, acceptor_), asio::detached);
  }

  void TearDown() override {
    if (acceptor_) acceptor_->close();
  }

  /// The smoke test's outcome for the app `id` at the version in `package` ("passed" or the
  /// refusal's message).
  std::string run(const std::string& id, const std::string& package) {
    auto app = reg::find_app(*state_, id);
    EXPECT_TRUE(app);
    if (!app) return "no app " + id;
    auto manifest = proto::load_manifest(app->path);
    EXPECT_TRUE(manifest.ok()) << manifest.error().to_string();
    jobs::SmokeInputs in;
    in.state = state_;
    in.app = *app;
    in.job_id = ++job_;
    in.work_folder = tmp_ / ("work-" + std::to_string(job_));
    in.package_dir = package;
    in.expected_id = id;
    in.previous = manifest.ok() ? *manifest : proto::Manifest{};
    std::optional<jobs::CheckOutcome> outcome;
    asio::co_spawn(io_, jobs::run_smoke_test(std::move(in)),
                   [&](std::exception_ptr failure, jobs::CheckOutcome result) {
                     if (failure) {
                       outcome = jobs::check::Refused{"the smoke run threw"};
                     } else {
                       outcome = std::move(result);
                     }
                   });
    auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!outcome && std::chrono::steady_clock::now() < deadline) io_.run_one_for(100ms);
    EXPECT_TRUE(outcome.has_value()) << "the smoke run never ended";
    return outcome ? outcome_text(*outcome) : "no outcome";
  }

  std::string kept_screenshot() const {
    return data_ + "/smoke/" + last_id_ + "-" + std::to_string(job_) + ".png";
  }

  testing::TempDir tmp_;
  std::string stock_ = tmp_ / "stock", user_ = tmp_ / "user", data_ = tmp_ / "data";
  reg::test::EnvVar socket_{"WENDRO_SOCKET", tmp_ / "wendrod.sock"};
  reg::test::EnvVar sandbox_{"WENDRO_SANDBOX", "0"};
  reg::test::EnvVar sdk_{"WENDRO_SDK_DIR", testing::source_dir() + "/sdk"};
  reg::test::EnvVar documents_{"WENDRO_DOCUMENTS", tmp_ / "Documents"};
  asio::io_context io_{1};
  core::StatePtr state_;
  std::shared_ptr<core::Acceptor> acceptor_;
  std::uint64_t job_ = 0;
  std::string last_id_;
};

TEST_F(DaemonSmoke, StockAppsPass) {
  const char* ids[] = {"settings", "files", "web", "terminal"};
  for (const char* id : ids) copy_package(package_dir(id), stock_ + "/" + id);
  start();
  reg::test::StderrCapture log(tmp_ / "log.txt");
  for (const char* id : ids) {
    SCOPED_TRACE(id);
    auto app = reg::find_app(*state_, id);
    ASSERT_TRUE(app);
    EXPECT_TRUE(app->builtin);
    last_id_ = id;
    EXPECT_EQ(run(id, app->path), "passed");
    EXPECT_GT(screenshot_colours(kept_screenshot()), 2u)
        << "the kept screenshot shows the page: " << kept_screenshot();
  }
  std::string text = log.text();
  EXPECT_NE(text.find("wendro-host: smoke test passed"), std::string::npos) << text;
  EXPECT_EQ(text.find("no SDK connection"), std::string::npos) << "every window had a session:\n"
                                                               << text;
}

/// Writes the fake backend's reply to `message` into `folder`.
void apply_fake_reply(const std::string& folder, const std::string& message, bool change) {
  std::filesystem::create_directories(folder);
  jobs::ReplyApplier applier(folder, change);
  auto applied = applier.apply_text(daemon::backends::fake_reply(message).text);
  ASSERT_TRUE(applied.ok()) << applied.error().to_string();
  ASSERT_TRUE(applier.finish().ok());
}

// The fake backend's apps carry smoke tests written as the contract describes, and pass them
// through the daemon's smoke run, as the main road runs them: both creations, and the editor
// after each change that keeps it working; a change that breaks it is refused.
TEST_F(DaemonSmoke, FakeAppsPassTheirOwnTests) {
  for (const char* id : {"fake-notes", "fake-nettest"}) {
    apply_fake_reply(user_ + "/" + id, jobs::create_message(id, id), false);
  }
  start();
  EXPECT_EQ(run("fake-nettest", user_ + "/fake-nettest"), "passed");
  EXPECT_EQ(run("fake-notes", user_ + "/fake-notes"), "passed");
  struct Change {
    proto::JobKind kind;
    std::string text;
    std::string outcome;
  };
  const Change changes[] = {
      {proto::JobKind::kImprove, "", "passed"},
      {proto::JobKind::kChange, "MARKDOWN", "passed"},
      {proto::JobKind::kChange, "add a CHECKLIST", "passed"},
      // Its error comes 3 s after the page opens, when the editor's short test is over.
      {proto::JobKind::kChange, "RUNTIME", "passed"},
      {proto::JobKind::kChange, "BREAK", "Smoke test: Error: fake broken mutation"},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.text);
    std::string package = tmp_ / ("changed-" + std::to_string(job_));
    copy_package(user_ + "/fake-notes", package);
    jobs::ChangeInputs in;
    in.id = "fake-notes";
    in.name = "Fake Notes";
    in.version = "1.0.0";
    in.package_dir = package;
    in.kind = c.kind;
    in.text = c.text;
    apply_fake_reply(package, jobs::change_message(in), true);
    EXPECT_EQ(run("fake-notes", package), c.outcome);
  }
}

}  // namespace
}  // namespace wendro::apps
