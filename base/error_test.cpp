/*
 * Checks the order in which an error's messages are kept and printed, and how errors travel
 * through functions that return a `Result`.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

#include "base/result.hpp"

namespace wendro::base {
namespace {

TEST(ErrorTest, ChainReadsOutermostFirst) {
  Error error("No such file or directory");
  // The lvalue `context` returns a reference to the same error, so the calls chain and the last
  // one ends up outermost.
  error.context("reading /x/manifest.toml").context("loading app x");
  EXPECT_EQ(error.to_string(), "loading app x: reading /x/manifest.toml: No such file or directory");
  EXPECT_EQ(error.message(), "loading app x");
  EXPECT_EQ(error.reason(), "No such file or directory");
  EXPECT_EQ(Error("alone").reason(), "alone");
}

TEST(ErrorTest, Report) {
  struct Case {
    const char* name;
    std::vector<std::string> chain;  // innermost first, as the layers add context
    const char* report;
  };
  const Case cases[] = {
      {"no causes", {"boom"}, "Error: boom\n"},
      {"one cause", {"refused", "wendrod is not running (/s)"},
       "Error: wendrod is not running (/s)\n\nCaused by:\n    refused\n"},
      {"several causes", {"c", "b", "a"}, "Error: a\n\nCaused by:\n    0: b\n    1: c\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Error error(c.chain.front());
    // The error starts from chain[0], so {"c", "b", "a"} ends with "a" as the message and "b", "c"
    // as causes 0 and 1.
    for (std::size_t i = 1; i < c.chain.size(); ++i) error.context(c.chain[i]);
    EXPECT_EQ(error_report(error), c.report);
  }
}

Result<int> half(int n) {
  if (n % 2) return Error(std::to_string(n) + " is odd");
  return n / 2;
}

// Only the second halving adds context: 6 gives 3, which then fails under "halving 3", while 5
// fails in the first step and its error comes back unchanged.
Result<int> quarter(int n) {
  WENDRO_TRY_ASSIGN(int h, half(n));
  return std::move(half(h)).context("halving " + std::to_string(h));
}

TEST(ResultTest, TryPassesErrorsUp) {
  EXPECT_EQ(*quarter(8), 2);
  auto odd = quarter(6);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().to_string(), "halving 3: 3 is odd");
  EXPECT_EQ(quarter(5).error().to_string(), "5 is odd");
}

}  // namespace
}  // namespace wendro::base
