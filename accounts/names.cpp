/*
 * Checks proposed names byte by byte against ASCII ranges, so the locale has no influence and a
 * byte of a multi-byte character is refused.
 */
#include "accounts/names.hpp"

#include <array>

namespace wendro::accounts {
namespace {
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
}  // namespace

bool check_user_name(std::string_view name) {
  if (name.empty() || name.size() > 31) return false;
  if (name.front() != '_' && !is_lower(name.front())) return false;
  // The first byte has its own, narrower rule: "9ann" is refused above, while "a9" passes here.
  for (char c : name.substr(1)) {
    if (!is_lower(c) && !is_digit(c) && c != '_' && c != '-') return false;
  }
  constexpr std::array<std::string_view, 5> kReserved = {"bin", "sys", "root", "daemon", "nobody"};
  for (auto reserved : kReserved) {
    // Only a whole match is refused, so "rooty" stays allowed.
    if (name == reserved) return false;
  }
  return true;
}

bool check_computer_name(std::string_view name) {
  if (name.empty() || name.size() > 63) return false;
  if (name.front() == '-' || name.back() == '-') return false;
  for (char c : name) {
    if (!is_lower(c) && !is_upper(c) && !is_digit(c) && c != '-') return false;
  }
  return true;
}

}  // namespace wendro::accounts
