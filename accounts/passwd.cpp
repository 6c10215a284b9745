/*
 * Reads passwd and group text that the caller has already loaded; nothing here opens a file. Text
 * is cut into lines and then into fields as views, and strings are copied only for what is
 * returned. The account lists all go through one line parser, so they agree on who counts as a
 * person, whereas the full name lookups match on the login name alone and also find system
 * accounts.
 */
#include "accounts/passwd.hpp"

#include <algorithm>

#include "accounts/text.hpp"

namespace wendro::accounts {

std::optional<std::uint32_t> parse_uid(std::string_view field) {
  if (!field.empty() && field.front() == '+') field.remove_prefix(1);
  // Tested after the sign is removed, so a lone "+" is refused as well.
  if (field.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after each digit keeps the 64-bit value from ever wrapping. 4294968296 is refused
    // at its last digit instead of turning into 1000.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::string_view gecos_full_name(std::string_view gecos) {
  // Without a comma, find gives npos and substr keeps the whole field.
  return gecos.substr(0, gecos.find(','));
}

std::optional<Account> parse_passwd_line(std::string_view line) {
  auto fields = split_fields(line, ':');
  if (fields.size() < 3) return std::nullopt;
  auto uid = parse_uid(fields[2]);
  if (!uid) return std::nullopt;
  if (fields.size() < 7) return std::nullopt;
  if (*uid < kFirstPersonUid || *uid > kLastPersonUid) return std::nullopt;
  std::string_view shell = fields[6];
  // An empty shell field matches neither ending, so such an account is kept.
  if (shell.ends_with("nologin") || shell.ends_with("false")) return std::nullopt;
  return Account{std::string(fields[0]), std::string(gecos_full_name(fields[4])), *uid, false};
}

std::optional<std::string> passwd_login_user(std::string_view line) {
  auto account = parse_passwd_line(line);
  if (!account) return std::nullopt;
  return std::move(account->name);
}

std::vector<Account> person_accounts(std::string_view passwd_text) {
  std::vector<Account> accounts;
  for (auto line : split_lines(passwd_text)) {
    if (auto account = parse_passwd_line(line)) accounts.push_back(std::move(*account));
  }
  return accounts;
}

std::vector<std::string> login_users(std::string_view passwd_text) {
  std::vector<std::string> names;
  for (auto& account : person_accounts(passwd_text)) names.push_back(std::move(account.name));
  return names;
}

std::string full_name_or_login(std::string_view passwd_text, std::string_view name) {
  for (auto line : split_lines(passwd_text)) {
    auto fields = split_fields(line, ':');
    if (fields.size() < 5 || fields[0] != name) continue;
    auto full = gecos_full_name(fields[4]);
    if (!full.empty()) return std::string(full);
  }
  return std::string(name);
}

std::string first_entry_full_name(std::string_view passwd_text, std::string_view name) {
  for (auto line : split_lines(passwd_text)) {
    auto fields = split_fields(line, ':');
    // An empty line still splits into one empty field, so index 0 exists here.
    if (fields[0] != name) continue;
    if (fields.size() >= 5 && !gecos_full_name(fields[4]).empty())
      return std::string(gecos_full_name(fields[4]));
    break;
  }
  return std::string(name);
}

std::vector<std::string> sudo_members(std::string_view group_text) {
  for (auto line : split_lines(group_text)) {
    if (!line.starts_with("sudo:")) continue;
    auto fields = split_fields(line, ':');
    // A first "sudo:" line that is too short ends the search; later lines are not tried.
    if (fields.size() < 4) return {};
    // The member list is everything after the third ":", so a stray ":" in it stays.
    std::size_t skip = fields[0].size() + fields[1].size() + fields[2].size() + 3;
    std::vector<std::string> members;
    // For "sudo:x:27:ann,bob" the skip is 4 + 1 + 2 + 3 = 10, the index of "ann". An empty list
    // gives one empty member, because split_fields keeps empty fields.
    for (auto member : split_fields(line.substr(skip), ',')) members.emplace_back(member);
    return members;
  }
  return {};
}

}  // namespace wendro::accounts
