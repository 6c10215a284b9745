/*
 * Checks reading and writing of point-form numbers under two locale settings. The tables sit in
 * plain functions so that the same cases run first in the process's usual locale and then again
 * while a comma-decimal locale is in place.
 */
#include "base/c_number.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "testing/comma_locale.hpp"

namespace wendro::base {
namespace {

void check_reading() {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"0.40", 0.40},
      {"87.5", 87.5},
      {"+1.25", 1.25},
      {"-3", -3.0},
      {"1e3", 1000.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"inf", inf},
      {"1e999", inf},
      {"-1e999", -inf},
      {"1e-999", 0.0},
      {"0,40", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"+-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"nan", std::nullopt},
      {"0x10", std::nullopt},
      {"loud", std::nullopt},
      {"12%", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Comparing optionals covers both outcomes at once: a refusal must be empty, and an accepted
    // text must give exactly this value. Zero equals negative zero here, so the sign of an
    // underflow is not checked.
    EXPECT_EQ(read_c_double(c.text), c.value);
  }
}

void check_writing() {
  struct Case {
    double value;
    int decimals;
    const char* text;
  };
  // The cases include carries that run through every digit, such as 1023.999 to "1024.0", and one
  // that adds a digit, 999.6 to "1000".
  const Case cases[] = {
      {0.4, 2, "0.40"},        {1.0, 2, "1.00"},   {0.29, 2, "0.29"}, {2.0004, 1, "2.0"},
      {1023.999, 1, "1024.0"}, {999.6, 0, "1000"}, {512, 0, "512"},   {-0.5, 1, "-0.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c_fixed(c.value, c.decimals), c.text);
  }
}

TEST(CNumber, ReadsThePointForm) { check_reading(); }

TEST(CNumber, WritesThePointForm) {
  check_writing();
  // The same rounding as printf in the C locale, on values that sit near a half.
  for (int percent = 0; percent <= 100; ++percent) {
    char expected[16];
    // snprintf follows the C library's locale, so this comparison belongs here and not in
    // check_writing, which also runs in the comma locale.
    std::snprintf(expected, sizeof expected, "%.2f", percent / 100.0);
    EXPECT_EQ(c_fixed(percent / 100.0, 2), expected) << percent;
  }
}

TEST(CNumber, KeepsThePointInACommaDecimalLocale) {
  // The object has to outlive both checks, so it is declared before them.
  testing::CommaDecimalLocale comma;
  // A machine without a suitable locale fails the test here, so the checks cannot pass without
  // having met a decimal comma.
  ASSERT_TRUE(comma.active()) << comma.missing();
  check_reading();
  check_writing();
}

}  // namespace
}  // namespace wendro::base
