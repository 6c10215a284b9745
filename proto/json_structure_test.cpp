#include "proto/json_structure.hpp"

#include <gtest/gtest.h>

#include <string>

#include "proto/jsonrpc.hpp"

namespace wendro::proto::json_read {
namespace {

TEST(StructurePasses, CountsBytesOutsideStringContents) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t limit;
    std::optional<std::size_t> passes_at;
  };
  const Case cases[] = {
      {"within", R"([1,2])", 5, std::nullopt},
      {"one over", R"([1,2])", 4, 4},
      {"string contents are free", R"(["a long text"])", 4, std::nullopt},
      {"the quotes count", R"(["",""])", 4, 4},
      {"white space is free", " [ 1 , 2 ] \r\n\t", 5, std::nullopt},
      {"an escaped quote stays inside", R"(["a\"b",1])", 6, std::nullopt},
      {"an escaped backslash ends before the quote", R"(["a\\",1,2])", 6, 9},
      {"three backslashes escape the quote", R"(["\\\"",1])", 6, std::nullopt},
      {"keys are strings too", R"({"key":1})", 6, std::nullopt},
      {"an unterminated string is left to the reader", R"([1,"abc)", 4, std::nullopt},
      {"empty", "", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(structure_passes(c.text, c.limit), c.passes_at);
  }
}

TEST(StructurePasses, RequestsOverTheLimitAreRefusedBeforeTheyAreRead) {
  const std::string head = R"({"jsonrpc":"2.0","id":1,"method":"storage.set","params":)";
  // The largest stored value of numbers alone, with its envelope, is still read.
  std::string numbers = "[";
  while (numbers.size() + 2 < 16 * 1024 * 1024) numbers += "1,";
  numbers += "1]";
  auto largest = read_request(head + R"({"key":"k","value":)" + numbers + "}}");
  EXPECT_TRUE(largest) << largest.error().to_string();

  std::string small_values(kMaxRequestStructure, '1');
  for (std::size_t i = 1; i < small_values.size(); i += 2) small_values[i] = ',';
  auto refused = read_request(head + "[" + small_values + "1]}");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string().rfind("more than 16 MB of JSON outside strings at line 1 "
                                              "column ",
                                              0),
            0u)
      << refused.error().to_string();

  // A long string is no structure: a large file in base64 is read.
  auto text = read_request(head + R"({"data":")" + std::string(40 * 1024 * 1024, 'A') + "\"}}");
  ASSERT_TRUE(text) << text.error().to_string();
  EXPECT_EQ(text->params["data"].get_ref<const std::string&>().size(), 40u * 1024 * 1024);
}

}  // namespace
}  // namespace wendro::proto::json_read
