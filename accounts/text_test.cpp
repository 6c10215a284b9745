/*
 * Fixes the edge cases of the text helpers that the account parsing and the busctl replies rely
 * on, mainly line endings, broken UTF-8 and missing quotes.
 */
#include "accounts/text.hpp"

#include <gtest/gtest.h>

namespace wendro::accounts {
namespace {

TEST(AccountsTextTest, Lines) {
  // The empty line between the two line feeds is kept, so line positions are not shifted.
  EXPECT_EQ(split_lines("a\r\nb\n\nc"), (std::vector<std::string_view>{"a", "b", "", "c"}));
  EXPECT_EQ(split_lines("a\n"), (std::vector<std::string_view>{"a"}));
  // A carriage return not before a line feed stays part of the line.
  EXPECT_EQ(split_lines("a\r"), (std::vector<std::string_view>{"a\r"}));
  EXPECT_TRUE(split_lines("").empty());
}

TEST(AccountsTextTest, Trim) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"ascii", " \t ann \r\n", "ann"},
      {"no-break and ideographic spaces", "\u00a0ann\u3000", "ann"},
      {"inner space kept", " a b ", "a b"},
      {"only spaces", " \u2003 ", ""},
      {"non-space accent kept", "\u00e9", "\u00e9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trim_unicode(c.in), c.out);
  }
}

TEST(AccountsTextTest, Utf8) {
  EXPECT_TRUE(is_valid_utf8("h\u00e9\U0001F600"));
  EXPECT_FALSE(is_valid_utf8("\xff"));
  EXPECT_FALSE(is_valid_utf8("\xc3"));          // cut short
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // a surrogate
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // overlong
  EXPECT_EQ(lossy_utf8("a\xffz"), "a\uFFFDz");
  // E2 82 is a valid start cut short by "z", so both bytes together become one replacement
  // character.
  EXPECT_EQ(lossy_utf8("a\xe2\x82z"), "a\uFFFDz");
}

TEST(AccountsTextTest, FirstQuoted) {
  EXPECT_EQ(first_quoted("o \"/org/freedesktop/Accounts/User1000\"\n"),
            "/org/freedesktop/Accounts/User1000");
  // A missing closing quote takes the rest of the text.
  EXPECT_EQ(first_quoted("s \"/var/x"), "/var/x");
  EXPECT_EQ(first_quoted("s \"\"\n"), "");
  EXPECT_EQ(first_quoted("b true\n"), std::nullopt);
}

}  // namespace
}  // namespace wendro::accounts
