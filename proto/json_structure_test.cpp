/*
 * Pins the heap estimate that built_cost gives for a JSON text, first against sums counted by
 * hand, then through read_request, which refuses a line by that estimate. The sums of the first
 * test use the scan's own constants, so changing a constant moves both sides and only a change in
 * what is counted fails. The second test ties the limits together: values of kMaxValueBytes in
 * costly shapes must fit under kMaxRequestCost, and empty arrays of twice that size must not.
 */
#include "proto/json_structure.hpp"

#include <gtest/gtest.h>

#include <string>

#include "proto/client_limits.hpp"
#include "proto/jsonrpc.hpp"

namespace wendro::proto::json_read {
namespace {

// The closing check has a limit of 64 + 32 = 96: the array and its first slot reach it exactly,
// which is still allowed, and the second slot, charged at byte 3 where the 2 stands, makes 128 and
// stops the scan.
TEST(BuiltCost, CountsWhatTheValueCostsOnceBuilt) {
  // Twenty characters, an end byte and an 8-byte header are 29, rounded up to 32.
  const std::size_t long_text = (20 + 1 + 8 + 15) / 16 * 16;
  struct Case {
    const char* name;
    std::string text;
    std::size_t bytes;
  };
  const Case cases[] = {
      {"a number", "1", 0},
      {"numbers in an array", "[1,2]", kContainerCost + 2 * kArraySlotCost},
      {"an empty array has no slot", "[]", kContainerCost},
      {"empty objects in an array", "[{},{}]", kContainerCost + 2 * (kArraySlotCost + kContainerCost)},
      {"arrays nested", "[[[]]]", 3 * kContainerCost + 2 * kArraySlotCost},
      {"a short string", R"("abc")", kStringCost},
      {"a long string holds its text", "\"" + std::string(20, 'a') + "\"", kStringCost + long_text},
      {"members", R"({"a":1,"b":"x"})", kContainerCost + 2 * kMemberCost + kStringCost},
      {"a long key", "{\"" + std::string(20, 'k') + "\":1}", kContainerCost + kMemberCost + long_text},
      {"white space is free", " [ 1 , 2 ] \r\n\t", kContainerCost + 2 * kArraySlotCost},
      {"an escaped quote stays inside", R"(["a\"b",1])", kContainerCost + 2 * kArraySlotCost + kStringCost},
      {"an escaped backslash ends the string", R"(["a\\",1])", kContainerCost + 2 * kArraySlotCost + kStringCost},
      {"a string in an object value is no key", R"({"k":"v"})", kContainerCost + kMemberCost + kStringCost},
      {"an unterminated string is left to the reader", R"([1,"abc)", kContainerCost + 2 * kArraySlotCost},
      {"empty", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BuiltCost cost = built_cost(c.text, limits::kMaxRequestCost);
    EXPECT_EQ(cost.bytes, c.bytes);
    EXPECT_FALSE(cost.passes_at);
  }
  // The scan stops where the cost passes the limit.
  EXPECT_EQ(built_cost("[1,2,3]", kContainerCost + kArraySlotCost).passes_at, 3u);
}

TEST(BuiltCost, EveryLegalValueIsReadAndACostlierOneIsRefusedBeforeItIsBuilt) {
  const std::string head = R"({"jsonrpc":"2.0","id":1,"method":"storage.set","params":)";
  // Repeats the item until the array is at least the wanted length, going over by at most the
  // item's own length: with [] and 10 it gives [[],[],[]], exactly 10.
  auto value_of = [](const std::string& item, std::size_t bytes) {
    std::string value = "[";
    while (value.size() + item.size() + 1 < bytes) value += item + ",";
    return value + item + "]";
  };
  // The largest stored value in its costliest shapes, with its envelope, is still read.
  const std::string deep = std::string(120, '[') + std::string(120, ']');
  // The nested item makes 120 levels, and the two objects and the array around it make 123, which
  // the reader still accepts; much deeper, the line would be refused for its nesting and not its
  // cost.
  for (const std::string& item : {std::string("{}"), std::string("[]"), std::string("0"), deep}) {
    SCOPED_TRACE(item.substr(0, 4));
    auto largest =
        read_request(head + R"({"key":"k","value":)" + value_of(item, limits::kMaxValueBytes) + "}}");
    EXPECT_TRUE(largest) << largest.error().to_string();
  }

  // A value that would cost more than the largest legal one is refused.
  auto refused = read_request(head + value_of("[]", limits::kMaxValueBytes * 2) + "}");
  ASSERT_FALSE(refused);
  // A search that starts at 0 can match only there, so this checks the beginning of the message
  // and leaves the column open.
  EXPECT_EQ(refused.error().to_string().rfind("a value this large takes more than " +
                                                  limits::megabytes(limits::kMaxRequestCost) +
                                                  " to build at line 1 column ",
                                              0),
            0u)
      << refused.error().to_string();

  // A long string costs its length: a large file in base64 is read.
  auto text = read_request(head + R"({"data":")" + std::string(40 * limits::kMiB, 'A') + "\"}}");
  ASSERT_TRUE(text) << text.error().to_string();
  // get_ref looks at the stored string in place, where get would copy 40 MiB.
  EXPECT_EQ(text->params["data"].get_ref<const std::string&>().size(), 40u * limits::kMiB);
}

}  // namespace
}  // namespace wendro::proto::json_read
