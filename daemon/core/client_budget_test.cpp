// The daemon-wide client budget on its own: who may read while it is used up, and the order in
// which large builds run.

#include "daemon/core/client_budget.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <string>
#include <vector>

namespace wendro::daemon::core {
namespace {

constexpr ClientBudget::Limits kLimits{/*total=*/1000, /*reserve=*/100, /*small_holding=*/10,
                                       /*large_build=*/50};

struct Rig {
  asio::io_context io;
  std::shared_ptr<ClientBudget> budget = std::make_shared<ClientBudget>(io.get_executor(), kLimits);
  std::shared_ptr<ClientBudget::Account> account() {
    return std::make_shared<ClientBudget::Account>(budget);
  }
  void settle() {
    io.restart();
    io.poll();
  }
};

TEST(ClientBudget, OverTheBudgetOnlyThoseThatHoldLittleAreRead) {
  Rig rig;
  auto big = rig.account();
  auto small = rig.account();
  auto reader = rig.account();
  big->set_unsent(950);
  reader->set_buffered(20);
  small->set_buffered(5);
  const bool gone = false;
  std::vector<std::string> read;
  auto wait = [&](std::shared_ptr<ClientBudget::Account> account,
                  std::string name) -> asio::awaitable<void> {
    co_await rig.budget->wait_to_read(*account, gone);
    read.push_back(name);
  };
  asio::co_spawn(rig.io, wait(small, "small"), asio::detached);
  asio::co_spawn(rig.io, wait(reader, "reader"), asio::detached);
  rig.settle();
  EXPECT_EQ(read, std::vector<std::string>{"small"});
  // Within the budget but not below the reserve: still waiting.
  big->set_unsent(890);
  rig.settle();
  EXPECT_EQ(read.size(), 1u);
  big->set_unsent(100);
  rig.settle();
  EXPECT_EQ(read, (std::vector<std::string>{"small", "reader"}));
  EXPECT_EQ(rig.budget->held(), 125u);
}

TEST(ClientBudget, AConnectionWhosePeerHasGoneIsNotHeldBack) {
  Rig rig;
  auto big = rig.account();
  big->set_buffered(990);
  bool gone = false;
  bool read = false;
  auto wait = [&]() -> asio::awaitable<void> {
    co_await rig.budget->wait_to_read(*big, gone);
    read = true;
  };
  asio::co_spawn(rig.io, wait(), asio::detached);
  rig.settle();
  EXPECT_FALSE(read);
  gone = true;
  rig.budget->wake();
  rig.settle();
  EXPECT_TRUE(read);
}

TEST(ClientBudget, LargeBuildsTakeTurnsAndOneAlwaysRuns) {
  Rig rig;
  std::vector<std::shared_ptr<ClientBudget::Account>> accounts;
  std::vector<std::optional<ClientBudget::Build>> builds(4);
  std::vector<int> started;
  // Each larger than the budget's room beside another: one at a time, in the order asked.
  // (The coroutine lambdas outlive their first suspension, so they are not made in the loop.)
  auto build = [&](int i) -> asio::awaitable<void> {
    builds[i] = co_await rig.budget->start_build(*accounts[i], 600);
    started.push_back(i);
  };
  for (int i = 0; i < 3; ++i) {
    accounts.push_back(rig.account());
    asio::co_spawn(rig.io, build(i), asio::detached);
  }
  // A small one goes at once, whatever waits.
  accounts.push_back(rig.account());
  auto small = [&]() -> asio::awaitable<void> {
    builds[3] = co_await rig.budget->start_build(*accounts[3], 40);
    started.push_back(3);
  };
  asio::co_spawn(rig.io, small(), asio::detached);
  rig.settle();
  EXPECT_EQ(started, (std::vector<int>{0, 3}));
  EXPECT_EQ(rig.budget->held(), 640u);
  builds[0].reset();
  rig.settle();
  EXPECT_EQ(started, (std::vector<int>{0, 3, 1}));
  builds[1].reset();
  builds[3].reset();
  rig.settle();
  EXPECT_EQ(started, (std::vector<int>{0, 3, 1, 2}));
  builds[2].reset();
  EXPECT_EQ(rig.budget->held(), 0u);
  EXPECT_EQ(rig.budget->large_builds(), 0u);
}

TEST(ClientBudget, LargeBuildsThatFitRunSideBySide) {
  Rig rig;
  auto first = rig.account();
  auto second = rig.account();
  std::optional<ClientBudget::Build> a, b;
  auto build = [&](ClientBudget::Account& account,
                   std::optional<ClientBudget::Build>& out) -> asio::awaitable<void> {
    out = co_await rig.budget->start_build(account, 300);
  };
  asio::co_spawn(rig.io, build(*first, a), asio::detached);
  asio::co_spawn(rig.io, build(*second, b), asio::detached);
  rig.settle();
  EXPECT_TRUE(a && b);
  EXPECT_EQ(rig.budget->large_builds(), 2u);
}

}  // namespace
}  // namespace wendro::daemon::core
