/*
 * Pins down the Unicode rules with small texts at their edges. Trimming and splitting are tried on
 * blanks beyond ASCII and on invalid bytes, and lower-casing on letters whose mapping changes
 * length or depends on position. Validation and repair share one table, so each text shows both
 * its verdict and its repaired form.
 */
#include "proto/unicode.hpp"

#include <gtest/gtest.h>

namespace wendro::proto {
namespace {

TEST(Unicode, TrimAndSplit) {
  EXPECT_EQ(trim_white_space(" \t\n\u00a0a b\u3000\u2029"), "a b");
  EXPECT_EQ(trim_white_space("\u200b"), "\u200b") << "a zero-width space is not White_Space";
  EXPECT_EQ(trim_white_space(" \xff "), "\xff");
  EXPECT_EQ(trim_white_space("   "), "");
  // The no-break space and the blank after it form one run, so no empty word appears between them.
  EXPECT_EQ(split_white_space(" a\u00a0 b\tc "), (std::vector<std::string_view>{"a", "b", "c"}));
  EXPECT_TRUE(split_white_space("\u3000").empty());
}

TEST(Unicode, FullLowerCasing) {
  struct Case {
    const char* text;
    const char* lower;
  };
  const Case cases[] = {
      {"ABC", "abc"},
      {"\u1E9E", "\u00DF"},           // capital sharp s
      {"\u0130", "i\u0307"},          // capital I with dot: two code points, no Turkish rule
      {"\u03A3\u0391\u03A3", "\u03C3\u03B1\u03C2"},  // final sigma
      {"\u212A", "k"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(to_lower_full(c.text), c.lower);
  }
}

TEST(Unicode, Utf8Checks) {
  struct Case {
    std::string text;
    bool valid;
    std::string lossy;
  };
  // A0 cannot follow ED, so the surrogate's three bytes are replaced one by one, while F0 9F 98 is
  // a proper beginning and gets a single U+FFFD. The literal is split before "b" because \xffb
  // would be read as one hex escape.
  const Case cases[] = {
      {"plain", true, "plain"},
      {"caf\u00e9 \U0001F600", true, "caf\u00e9 \U0001F600"},
      {"a\xff" "b", false, "a\uFFFD" "b"},
      {"\xc3", false, "\uFFFD"},
      {"\xed\xa0\x80", false, "\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
      {"\xc0\xaf", false, "\uFFFD\uFFFD"},            // an overlong slash
      {"\xf0\x9f\x98", false, "\uFFFD"},              // a cut-off sequence
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_valid_utf8(c.text), c.valid);
    EXPECT_EQ(utf8_lossy(c.text), c.lossy);
  }
}

}  // namespace
}  // namespace wendro::proto
