// Each stock package through the daemon's own smoke test: the daemon's code runs in this
// process and serves its socket, so the test window says host.hello and gets a real session
// (as a window under test, refused what such a window is refused).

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
#include "daemon/core/core_methods.hpp"
#include "daemon/core/method_table.hpp"
#include "daemon/core/socket_server.hpp"
#include "daemon/core/state.hpp"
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

TEST(StockApps, DaemonSmokeTestPasses) {
  testing::TempDir tmp;
  std::string stock = tmp / "stock", user = tmp / "user", data = tmp / "data";
  std::filesystem::create_directories(stock);
  const char* ids[] = {"settings", "files", "web", "terminal"};
  for (const char* id : ids) copy_package(package_dir(id), stock + "/" + id);

  reg::test::EnvVar socket("WENDRO_SOCKET", tmp / "wendrod.sock");
  reg::test::EnvVar sandbox("WENDRO_SANDBOX", "0");
  reg::test::EnvVar sdk("WENDRO_SDK_DIR", testing::source_dir() + "/sdk");
  reg::test::EnvVar documents("WENDRO_DOCUMENTS", tmp / "Documents");

  asio::io_context io(1);
  auto state = core::new_state({user, stock}, user, data, "", testing::program("wendro-host"),
                               {"", ""}, daemon::backends::Backend{daemon::backends::FakeBackend{}});
  state->runtime = io.get_executor();
  auto table = std::make_shared<core::MethodTable>();
  core::register_core_methods(*table);
  daemon::services::register_services(*table);
  reg::register_methods(*table);
  reg::sync_stock(state);

  auto claimed = core::claim_socket(io.get_executor(), tmp / "wendrod.sock");
  ASSERT_TRUE(claimed.ok()) << claimed.error().to_string();
  std::shared_ptr<core::Acceptor> acceptor = std::move(claimed).value();
  asio::co_spawn(io, core::accept_loop(state, table, acceptor), asio::detached);

  reg::test::StderrCapture log(tmp / "log.txt");
  std::uint64_t job = 1;
  for (const char* id : ids) {
    SCOPED_TRACE(id);
    auto app = reg::find_app(*state, id);
    ASSERT_TRUE(app);
    EXPECT_TRUE(app->builtin);
    auto manifest = proto::load_manifest(app->path);
    ASSERT_TRUE(manifest.ok()) << manifest.error().to_string();

    jobs::SmokeInputs in;
    in.state = state;
    in.app = *app;
    in.job_id = job;
    in.work_folder = tmp / ("work-" + std::string(id));
    in.package_dir = app->path;
    in.expected_id = id;
    in.previous = *manifest;
    std::optional<jobs::CheckOutcome> outcome;
    asio::co_spawn(io, jobs::run_smoke_test(std::move(in)),
                   [&](std::exception_ptr failure, jobs::CheckOutcome result) {
                     if (failure) {
                       outcome = jobs::check::Refused{"the smoke run threw"};
                     } else {
                       outcome = std::move(result);
                     }
                   });
    auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!outcome && std::chrono::steady_clock::now() < deadline) io.run_one_for(100ms);
    ASSERT_TRUE(outcome.has_value()) << "the smoke run never ended";
    EXPECT_EQ(outcome_text(*outcome), "passed");
    std::string kept = data + "/smoke/" + id + "-" + std::to_string(job) + ".png";
    EXPECT_GT(screenshot_colours(kept), 2u) << "the kept screenshot shows the page: " << kept;
    ++job;
  }
  acceptor->close();
  std::string text = log.text();
  EXPECT_NE(text.find("wendro-host: smoke test passed"), std::string::npos) << text;
  EXPECT_EQ(text.find("no SDK connection"), std::string::npos) << "every window had a session:\n"
                                                               << text;
}

}  // namespace
}  // namespace wendro::apps
