#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace wendro::root_helper {

/// One line of the account database, as far as the helper's checks need it.
struct PasswdEntry {
  std::string name;
  unsigned long uid = 0;
};

/// Every well-formed line of a passwd text (seven fields, a numeric uid).
std::vector<PasswdEntry> passwd_entries(std::string_view passwd_text);
/// The group names of a group text.
std::vector<std::string> group_names(std::string_view group_text);

/// A full name the account tools store safely: no ":", "," or control character.
bool check_full_name(std::string_view full_name);

/// The password from the helper's standard input: exactly one non-empty line ending in one
/// newline. The error says why not.
base::Result<std::string> read_password_line(std::string input);

/// The facts the account verbs check, read once.
struct AccountFacts {
  std::string passwd;
  std::string group;
};

/// A person's account that the verbs may change: it exists with a uid of 1000 to 59999.
base::Status check_person(const AccountFacts& facts, std::string_view name);
/// "add-user": the name is valid and neither a user nor a group has it yet.
base::Status check_new_user(const AccountFacts& facts, std::string_view name,
                            std::string_view full_name, std::string_view kind);
/// "delete-user": a person, not the caller, not the last administrator.
base::Status check_delete(const AccountFacts& facts, std::string_view name, unsigned long caller);
/// "set-admin": a person; "no" is refused for the last administrator.
base::Status check_set_admin(const AccountFacts& facts, std::string_view name,
                             std::string_view value);

}  // namespace wendro::root_helper
