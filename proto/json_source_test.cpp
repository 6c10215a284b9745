/*
 * Checks the quoting of text and holds the two JSON sources against each other and against the
 * library's own parser. The sources are mostly driven through read_text and read_value, so the
 * exact fault texts cover the readers built on them as well. Where a fault is expected, text
 * sources must add a position and value sources must not.
 */
#include "proto/json_source.hpp"

#include <gtest/gtest.h>

#include "proto/record_reader.hpp"

namespace wendro::proto::json_read {
namespace {

TEST(Quoted, EscapesAsProgramSource) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  // The NUL case needs an explicit length, as a plain literal would end at the NUL and be empty.
  // C2 85 is a valid sequence for a control character, while FF can never occur in UTF-8, hence
  // the different escapes.
  const Case cases[] = {
      {"", "\"\""},
      {"plain é", "\"plain é\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\r\t", "\"\\n\\r\\t\""},
      {std::string("\0", 1), "\"\\0\""},
      {"\x1b\x7f", "\"\\u{1b}\\u{7f}\""},
      {"\xc2\x85", "\"\\u{85}\""},
      {"\xff", "\"\\xff\""},
      {"it's", "\"it's\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quoted);
    EXPECT_EQ(quoted(c.text), c.quoted);
  }
}

TEST(TextSource, LongStringsAreReadWhateverStandsWhereInThem) {
  // Plain characters are taken eight at a time: what ends a run must be seen at any offset.
  struct Case {
    const char* name;
    std::string in_text;     // as it stands in the JSON text
    std::string in_value;    // what the string holds; empty for a fault
  };
  const Case cases[] = {
      {"an escape", "\\n", "\n"},
      {"an escaped quote", "\\\"", "\""},
      {"a two-byte character", "\xc3\xa9", "\xc3\xa9"},
      {"a control character", "\x01", ""},
      {"a bad byte", "\xff", ""},
  };
  for (const auto& c : cases) {
    // Twenty offsets move the special piece through more than two groups of eight, including the
    // first byte, which is read outside the fast loop. The filler always adds up to 19 bytes.
    for (std::size_t at = 0; at < 20; ++at) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(at));
      const std::string before(at, 'a'), after(19 - at, 'b');
      const std::string text = "\"" + before + c.in_text + after + "\"";
      TextSource source(text);
      auto head = source.next();
      if (c.in_value.empty()) {
        EXPECT_FALSE(head);
        continue;
      }
      ASSERT_TRUE(head) << head.error().to_string();
      EXPECT_EQ(head->string, before + c.in_value + after);
    }
  }
}

TEST(TextSource, FaultsNameTheLineOfAMultiLineText) {
  auto value = read_text<std::vector<std::string>>("[\n  \"a\",\n  5\n]");
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().to_string(), "invalid type: integer `5`, expected a string at line 3 column 3");
}

TEST(Sources, TextAndValueAgree) {
  struct Case {
    const char* text;
  };
  const Case cases[] = {
      {R"({"b":[1,-2,3.5,"x",null,true],"a":{"c":{}}})"},
      {R"([[],[[]],{}])"},
      {R"("\u00e9\ud83d\ude00\n")"},
      {R"(-0)"},
      {R"(1E3)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto from_text = read_text<nlohmann::json>(c.text);
    ASSERT_TRUE(from_text) << from_text.error().to_string();
    // The library compares numbers by value across its number types, so -0, read here as a double,
    // equals the parser's zero.
    EXPECT_EQ(*from_text, nlohmann::json::parse(c.text));
    auto from_value = read_value<nlohmann::json>(*from_text);
    ASSERT_TRUE(from_value);
    EXPECT_EQ(*from_value, *from_text);
  }
}

TEST(Sources, ExtraElements) {
  auto from_text = read_text<std::pair<int, int>>("[1,2,3]");
  ASSERT_FALSE(from_text);
  // The comma before the 3 is the fifth byte and is consumed before the surplus element is
  // reported. The value source has no position and names the full length, 3, instead.
  EXPECT_EQ(from_text.error().to_string(), "trailing characters at line 1 column 5");
  auto from_value = read_value<std::pair<int, int>>(nlohmann::json::array({1, 2, 3}));
  ASSERT_FALSE(from_value);
  EXPECT_EQ(from_value.error().to_string(), "invalid length 3, expected fewer elements in array");
}

}  // namespace
}  // namespace wendro::proto::json_read
