/*
 * Decides whether an account change may go ahead, judging only by the passwd and group texts it is
 * given. The parsers at the top turn those texts into users and group names, and the helpers below
 * look up a user or list the administrators. Each check returns the first rule broken, or success,
 * and changes nothing. Deleting and changing administrator rights both start from `check_person`,
 * so system accounts are refused before any other rule is tried.
 */
#include "root-helper/account_rules.hpp"

#include <string.h>

#include <algorithm>
#include <charconv>

#include "accounts/names.hpp"
#include "accounts/passwd.hpp"
#include "accounts/text.hpp"

namespace wendro::root_helper {

std::vector<PasswdEntry> passwd_entries(std::string_view passwd_text) {
  std::vector<PasswdEntry> entries;
  for (auto line : accounts::split_lines(passwd_text)) {
    auto fields = accounts::split_fields(line, ':');
    // A passwd line has seven fields; shorter lines and those without a name are skipped, not
    // reported.
    if (fields.size() < 7 || fields[0].empty()) continue;
    unsigned long uid = 0;
    auto [end, error] = std::from_chars(fields[2].data(), fields[2].data() + fields[2].size(), uid);
    // from_chars stops at the first character that is not a digit, so "10x" reads as 10 and only
    // the end check rejects it. An empty or overflowing number sets the error.
    if (error != std::errc() || end != fields[2].data() + fields[2].size()) continue;
    entries.push_back({std::string(fields[0]), uid});
  }
  return entries;
}

std::vector<std::string> group_names(std::string_view group_text) {
  std::vector<std::string> names;
  for (auto line : accounts::split_lines(group_text)) {
    auto colon = line.find(':');
    // Lines with no colon or with nothing before it name no group.
    if (colon != std::string_view::npos && colon > 0) names.emplace_back(line.substr(0, colon));
  }
  return names;
}

bool check_full_name(std::string_view full_name) {
  return std::none_of(full_name.begin(), full_name.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    // A colon would end the passwd field and a comma separates parts within it. Bytes from 0x80 up
    // pass, as they belong to UTF-8 letters.
    return c == ':' || c == ',' || byte < 0x20 || byte == 0x7f;
  });
}

base::Result<std::string> read_password_line(std::string input) {
  auto newline = input.find('\n');
  // The first newline must also be the last byte, with text before it: "abc\n" has it at 3 and
  // size 4, so "abc" is returned. "abc", "\n" and "a\nb\n" are refused.
  if (newline == std::string::npos || newline + 1 != input.size() || newline == 0) {
    // Unlike a plain memset, explicit_bzero is not optimized away when the memory is about to be
    // freed.
    if (!input.empty()) explicit_bzero(input.data(), input.size());
    return base::Error("the password must be one line on standard input");
  }
  input.resize(newline);
  return input;
}

namespace {

std::optional<PasswdEntry> find_user(const AccountFacts& facts, std::string_view name) {
  for (auto& entry : passwd_entries(facts.passwd)) {
    if (entry.name == name) return entry;
  }
  return std::nullopt;
}

std::vector<std::string> admins(const AccountFacts& facts) {
  std::vector<std::string> members;
  for (auto& member : accounts::sudo_members(facts.group)) {
    // Repeats are dropped because the members are counted: one administrator listed twice must not
    // pass for two.
    if (!member.empty() && std::find(members.begin(), members.end(), member) == members.end()) {
      members.push_back(member);
    }
  }
  return members;
}

base::Status check_not_last_admin(const AccountFacts& facts, std::string_view name) {
  auto members = admins(facts);
  // Someone who is not an administrator passes, even when only one administrator exists.
  if (members.size() == 1 && members[0] == name) {
    return base::Error(std::string(name) + " is the last administrator");
  }
  return {};
}

}  // namespace

base::Status check_person(const AccountFacts& facts, std::string_view name) {
  // Comes first, so the later messages repeat only names that follow the naming rule.
  if (!accounts::check_user_name(name)) return base::Error("that isn't a valid user name");
  auto user = find_user(facts, name);
  if (!user) return base::Error("there's no user " + std::string(name));
  // Both limits are themselves valid ids for a person.
  if (user->uid < accounts::kFirstPersonUid || user->uid > accounts::kLastPersonUid) {
    return base::Error(std::string(name) + " is a system account");
  }
  return {};
}

base::Status check_new_user(const AccountFacts& facts, std::string_view name,
                            std::string_view full_name, std::string_view kind) {
  if (!accounts::check_user_name(name)) return base::Error("that isn't a valid user name");
  if (find_user(facts, name)) return base::Error("there's already a user " + std::string(name));
  auto groups = group_names(facts.group);
  // A name free among the users may still be taken by a group.
  if (std::find(groups.begin(), groups.end(), name) != groups.end()) {
    return base::Error("there's already a group " + std::string(name));
  }
  // The first check looks at single bytes and cannot tell whether they form valid UTF-8, hence the
  // second.
  if (!check_full_name(full_name) || !accounts::is_valid_utf8(full_name)) {
    return base::Error("the full name can't contain :, , or control characters");
  }
  if (kind != "admin" && kind != "standard") {
    return base::Error("the account type must be admin or standard");
  }
  return {};
}

base::Status check_delete(const AccountFacts& facts, std::string_view name, unsigned long caller) {
  WENDRO_TRY(check_person(facts, name));
  // The lookup cannot come back empty, because `check_person` has just found the name in the same
  // facts.
  if (find_user(facts, name)->uid == caller) return base::Error("you can't remove yourself");
  return check_not_last_admin(facts, name);
}

base::Status check_set_admin(const AccountFacts& facts, std::string_view name,
                             std::string_view value) {
  WENDRO_TRY(check_person(facts, name));
  // Granting rights cannot reduce the number of administrators, so the last-administrator rule
  // applies only to "no".
  if (value == "yes") return {};
  if (value != "no") return base::Error("set-admin takes yes or no");
  return check_not_last_admin(facts, name);
}

}  // namespace wendro::root_helper
