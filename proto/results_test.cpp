/*
 * Checks result records as the full reply line a client would read, and the two converters for
 * single values on their own. Each wire case goes from a record through `result_value`,
 * `response_ok` and `write_response` to text, so key order and list order are compared along with
 * the values. Paths and doubles are tested directly, since no record here carries one.
 */
#include "proto/results.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace wendro::proto {
namespace {

using nlohmann::json;

TEST(ResultValue, RecordsOnTheWire) {
  struct Case {
    const char* name;
    RpcResult result;
    std::string line;
  };
  // The ping reply starts with pid although its converter names pong first, because the keys are
  // sorted. List elements keep their given order: zeta stays before alpha.
  Case cases[] = {
      {"ping", result_value(PingResult{true, "0.1.0", 1, 812}),
       R"({"jsonrpc":"2.0","id":1,"result":{"pid":812,"pong":true,"protocol":1,"version":"0.1.0"}})"},
      {"launch", result_value(LaunchResult{"notes", 4242}),
       R"({"jsonrpc":"2.0","id":1,"result":{"id":"notes","pid":4242}})"},
      {"sync stock, none", result_value(std::vector<StockSyncEntry>{}),
       R"({"jsonrpc":"2.0","id":1,"result":[]})"},
      {"sync stock, in order",
       result_value(std::vector<StockSyncEntry>{{"zeta", "imported"}, {"alpha", "up to date"}}),
       R"({"jsonrpc":"2.0","id":1,"result":[{"id":"zeta","result":"imported"},)"
       R"({"id":"alpha","result":"up to date"}]})"},
      {"sandbox prefix", result_value(std::vector<std::string>{"bwrap", "--die-with-parent"}),
       R"({"jsonrpc":"2.0","id":1,"result":["bwrap","--die-with-parent"]})"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.result);
    EXPECT_EQ(write_response(response_ok(json(1), std::move(c.result).value())), c.line);
  }
}

TEST(ResultValue, PathThatIsNotUtf8FailsTheWholeReply) {
  // The byte C3 opens a two-byte sequence and "(" cannot continue it.
  auto path = path_value("/apps/\xc3(");
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().to_string(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(path_value("/apps/café").value(), json("/apps/café"));
}

TEST(ResultValue, NonFiniteDoublesBecomeNull) {
  EXPECT_TRUE(double_value(std::nan("")).is_null());
  EXPECT_TRUE(double_value(std::numeric_limits<double>::infinity()).is_null());
  EXPECT_TRUE(double_value(-std::numeric_limits<double>::infinity()).is_null());
  // A whole double keeps its fraction, so it is not written as the integer 2.
  EXPECT_EQ(compact_json(double_value(2.0)), "2.0");
}

}  // namespace
}  // namespace wendro::proto
