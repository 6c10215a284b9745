// The stock app packages as the system sees them: each manifest loads with the facts the daemon
// relies on, the linter finds nothing, and the real wendro-host passes the package's own smoke
// test under a headless cage (run as the unprivileged test user) with a painted screenshot.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "apps/tests/host_run.hpp"
#include "base/file_io.hpp"
#include "daemon/jobs/app_linter.hpp"
#include "proto/manifest.hpp"
#include "testing/test_env.hpp"

namespace wendro::apps {
namespace {

using nlohmann::json;

struct Package {
  const char* id;
  const char* name;
  std::optional<std::string> native;
  const char* files;
  bool system;
};

const Package kPackages[] = {
    {"settings", "Settings", std::nullopt, "own", true},
    {"files", "Files", std::nullopt, "documents", false},
    {"web", "Web", "web", "own", false},
    {"terminal", "Terminal", "terminal", "own", false},
    {"shell-panel", "Panel", std::nullopt, "own", false},
    {"shell-launcher", "Launcher", std::nullopt, "own", false},
    {"shell-desktop", "Desktop", std::nullopt, "own", false},
};

TEST(StockApps, ManifestsLoad) {
  for (const auto& p : kPackages) {
    SCOPED_TRACE(p.id);
    auto manifest = proto::load_manifest(package_dir(p.id));
    ASSERT_TRUE(manifest.ok()) << manifest.error().to_string();
    EXPECT_EQ(manifest->id, p.id);
    EXPECT_EQ(manifest->name, p.name);
    EXPECT_EQ(manifest->native, p.native);
    EXPECT_EQ(manifest->permissions.files, p.files);
    EXPECT_EQ(manifest->permissions.system, p.system);
    EXPECT_TRUE(manifest->permissions.network.empty()) << "stock apps fetch nothing";
    EXPECT_FALSE(manifest->permissions.clipboard);
    EXPECT_TRUE(manifest->icon.has_value());
  }
}

TEST(StockApps, LintClean) {
  for (const auto& p : kPackages) {
    SCOPED_TRACE(p.id);
    auto manifest = proto::load_manifest(package_dir(p.id));
    ASSERT_TRUE(manifest.ok()) << manifest.error().to_string();
    auto result = daemon::jobs::lint_app(package_dir(p.id), p.id, *manifest);
    EXPECT_EQ(result.problems, std::vector<std::string>{});
    EXPECT_EQ(result.warnings, std::vector<std::string>{});
  }
}

// Under test every call that reaches the daemon may be refused; here the window has no daemon
// at all, so each page must show its refusals as text and still pass.
TEST(StockApps, SmokeTestsPass) {
  for (const auto& p : kPackages) {
    SCOPED_TRACE(p.id);
    TestRun run = run_test_mode(package_dir(p.id), {});
    ASSERT_TRUE(run.report.is_object()) << run.log;
    EXPECT_EQ(run.report["errors"], json::array()) << run.log;
    EXPECT_EQ(run.report["failures"], json::array()) << run.log;
    EXPECT_EQ(run.report["ok"], true);
    EXPECT_GT(run.colours, 2u) << "the screenshot shows the page";
  }
}

}  // namespace
}  // namespace wendro::apps
