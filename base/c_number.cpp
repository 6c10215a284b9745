#include "base/c_number.hpp"

#include <charconv>
#include <cmath>

namespace wendro::base {

std::optional<double> read_c_double(std::string_view text) {
  // from_chars takes no '+'; the tools may print one.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (error == std::errc::result_out_of_range) {
    // Beyond a double's range: what strtod would give, the infinity or zero of that sign.
    const bool negative = text.front() == '-';
    const std::size_t e = text.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-';
    value = tiny ? (negative ? -0.0 : 0.0) : (negative ? -HUGE_VAL : HUGE_VAL);
  } else if (error != std::errc()) {
    return std::nullopt;
  }
  if (end != text.data() + text.size() || std::isnan(value)) return std::nullopt;
  return value;
}

std::string c_fixed(double value, int decimals) {
  char buffer[400];  // enough for the largest double in fixed form
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (error != std::errc()) return {};
  return std::string(buffer, end);
}

}  // namespace wendro::base
