// Web and Terminal as the daemon starts them: their stock manifests name a native program,
// which runs straight from the daemon's PATH (stubs here), outside the sandbox and without a
// host token.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "apps/tests/host_run.hpp"
#include "daemon/registry/app_discovery.hpp"
#include "daemon/registry/app_windows.hpp"
#include "daemon/registry/stock_sync.hpp"
#include "daemon/registry/testing/registry_test_util.hpp"
#include "testing/test_env.hpp"

namespace wendro::apps {
namespace {

namespace reg = daemon::registry;
using namespace std::chrono_literals;

// The stubs write their record under another name and rename it when it is whole, so the
// record is complete once it exists.
std::string wait_for_file(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (reg::test::exists(path)) return reg::test::read_file(path);
    std::this_thread::sleep_for(50ms);
  }
  return "";
}

TEST(StockNative, WebAndTerminalStartTheirPrograms) {
  struct Case {
    const char* id;
    const char* program;
  };
  const Case cases[] = {{"web", "firefox-esr"}, {"terminal", "foot"}};

  testing::TempDir tmp;
  std::string stock = tmp / "stock", user = tmp / "user", bin = tmp / "bin";
  std::filesystem::create_directories(stock);
  for (const auto& c : cases) copy_package(package_dir(c.id), stock + "/" + c.id);
  for (const auto& c : cases) {
    reg::test::write_file(bin + "/" + c.program,
                          "#!/bin/sh\nrecord=\"$RECORD_DIR/" + std::string(c.program) +
                              "\"\n{ echo \"ppid=$PPID\"; env; } > \"$record.part\"\n"
                              "mv \"$record.part\" \"$record\"\n");
    std::filesystem::permissions(bin + "/" + c.program, std::filesystem::perms::owner_all);
  }
  reg::test::EnvVar path("PATH", bin + ":" + ::getenv("PATH"));
  reg::test::EnvVar record("RECORD_DIR", tmp.path());
  reg::test::EnvVar sandbox("WENDRO_SANDBOX", std::nullopt);
  reg::test::EnvVar api_key("ANTHROPIC_API_KEY", "sk-ant-test-key");
  reg::test::EnvVar auth_token("ANTHROPIC_AUTH_TOKEN", "test-token");

  auto state = reg::test::make_state({user, stock}, user, tmp / "data", "/nonexistent/wendro-host");
  reg::StockSyncContext ctx;
  ctx.search_path = {user, stock};
  ctx.user_apps_dir = user;
  reg::sync_stock_with(ctx);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto app = reg::find_app(*state, c.id);
    ASSERT_TRUE(app);
    EXPECT_TRUE(app->builtin);
    EXPECT_EQ(reg::native_program(*app), c.program);
    auto launched = reg::launch_app(state, c.id, std::nullopt);
    ASSERT_TRUE(launched) << launched.error().message;
    EXPECT_EQ(launched->id, c.id);
    std::string seen = wait_for_file(tmp / c.program);
    ASSERT_FALSE(seen.empty()) << c.program << " did not run";
    EXPECT_NE(seen.find("ppid=" + std::to_string(::getpid()) + "\n"), std::string::npos)
        << "started by the daemon itself, not inside a sandbox:\n" << seen;
    EXPECT_EQ(seen.find("WENDRO_HOST_TOKEN="), std::string::npos) << seen;
    EXPECT_EQ(seen.find("ANTHROPIC_API_KEY="), std::string::npos) << seen;
    EXPECT_EQ(seen.find("ANTHROPIC_AUTH_TOKEN="), std::string::npos) << seen;
  }
}

}  // namespace
}  // namespace wendro::apps
