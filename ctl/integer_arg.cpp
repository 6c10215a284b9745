#include "ctl/integer_arg.hpp"

namespace wendro::ctl {

base::Result<std::uint64_t> parse_u64(std::string_view text) {
  if (text.empty()) return base::Error("cannot parse integer from empty string");
  std::string_view digits = text;
  // A lone "+" has a sign but no digit: that is a bad digit, not an empty number.
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return base::Error("invalid digit found in string");
  constexpr std::uint64_t kMax = UINT64_MAX;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return base::Error("invalid digit found in string");
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (kMax - digit) / 10) return base::Error("number too large to fit in target type");
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace wendro::ctl
