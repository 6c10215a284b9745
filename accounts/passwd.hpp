#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendro::accounts {

/// The first and last user id of a person's account; ids outside are system accounts.
inline constexpr std::uint32_t kFirstPersonUid = 1000;
inline constexpr std::uint32_t kLastPersonUid = 59999;

/// One person's account as a line of the account database shows it.
struct Account {
  std::string name;       ///< login name, the first field
  std::string full_name;  ///< the GECOS field up to its first ","; may be empty
  std::uint32_t uid = 0;
  bool admin = false;  ///< a member of the group "sudo"; filled by the caller
};

/// A user id field: a decimal number that fits in 32 bits without sign, after at most one "+".
std::optional<std::uint32_t> parse_uid(std::string_view field);

/// The full name held in a GECOS field: the text up to its first ",".
std::string_view gecos_full_name(std::string_view gecos);

/// A line of the account database that belongs to a person who can log in: at least seven
/// fields, an id from 1000 to 59999, and a login shell that ends neither in "nologin" nor in
/// "false". `admin` is left false.
std::optional<Account> parse_passwd_line(std::string_view line);

/// The login name of such a line, or none.
std::optional<std::string> passwd_login_user(std::string_view line);

/// Every person's account of the database text, in file order (no sorting, duplicates kept).
std::vector<Account> person_accounts(std::string_view passwd_text);

/// The login names of every person's account, in file order.
std::vector<std::string> login_users(std::string_view passwd_text);

/// The full name of `name`: the first line naming it (at least five fields) whose full name is
/// not empty gives it; the login name itself when no line does.
std::string full_name_or_login(std::string_view passwd_text, std::string_view name);

/// The full name of `name` as the first line naming it says: the login name when that line has
/// fewer than five fields or an empty full name, or when no line names it. Unlike
/// `full_name_or_login` it never looks past the first matching line.
std::string first_entry_full_name(std::string_view passwd_text, std::string_view name);

/// The members of the group "sudo" in group database text: the first line beginning with
/// "sudo:" with at least four fields gives the rest of the line after the third ":" split at
/// ","; no members without such a line. Members are not trimmed.
std::vector<std::string> sudo_members(std::string_view group_text);

}  // namespace wendro::accounts
