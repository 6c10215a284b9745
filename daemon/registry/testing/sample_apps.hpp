#pragma once

// The apps most of the registry's tests start from, made as the daemon makes them.

#include <string>

#include <gtest/gtest.h>

#include "daemon/core/method_table.hpp"
#include "daemon/core/state.hpp"
#include "daemon/registry/new_app_repo.hpp"
#include "daemon/registry/registry_methods.hpp"
#include "daemon/registry/stock_sync.hpp"
#include "daemon/registry/testing/registry_test_util.hpp"
#include "testing/test_env.hpp"

namespace wendro::daemon::registry::test {

/// The generated app "notes" (1.0.0: a manifest and a page) with its first commit, whose
/// summary and request are `summary` and `request`, made in the apps folder `apps` from a
/// package staged in `staged`. Returns the app's folder; "" and a test failure when it could
/// not be made.
inline std::string create_notes(const std::string& apps, const std::string& staged,
                                const std::string& summary = "Notes",
                                const std::string& request = "notes") {
  write_package(staged, "notes", "Notes", "1.0.0");
  auto created = create_app_repo(apps, staged, "notes", "1.0.0", summary, request);
  EXPECT_TRUE(created) << created.error().to_string();
  return created ? *created : "";
}

/// The apps folder `user` with the built-in "clock" imported from the stock folder `stock`, and
/// the generated "notes" (`create_notes`, staged in `staged`). Call it in ASSERT_NO_FATAL_FAILURE.
inline void create_clock_and_notes(const std::string& user, const std::string& stock,
                                   const std::string& staged) {
  write_package(stock + "/clock", "clock", "Clock", "1.0.0");
  StockSyncContext ctx;
  ctx.search_path = {user, stock};
  ctx.user_apps_dir = user;
  sync_stock_with(ctx);
  ASSERT_FALSE(create_notes(user, staged).empty());
}

/// A fixture for the registry's methods: their table, and a daemon state over the apps folder
/// `user` and the stock folder `stock` that holds "clock" and "notes" (`create_clock_and_notes`).
class RegistryWithApps : public ::testing::Test {
 protected:
  void SetUp() override {
    user = tmp / "user";
    stock = tmp / "stock";
    state = make_state({user, stock}, user, tmp / "data", "/bin/true");
    register_methods(table);
    ASSERT_NO_FATAL_FAILURE(create_clock_and_notes(user, stock, tmp / "staged"));
  }

  wendro::testing::TempDir tmp;
  std::string user, stock;
  core::StatePtr state;
  core::MethodTable table;
};

}  // namespace wendro::daemon::registry::test
