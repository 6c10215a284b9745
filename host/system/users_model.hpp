#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/passwd.hpp"
#include "host/system/system_paths.hpp"

namespace wendro::host::system {

using accounts::Account;

/// The name an account is shown by: its full name, or its login name when that is empty.
std::string display_name(const Account& account);

/// The people's accounts of the account files, administrators marked, ordered by uid (equal
/// uids keep their file order). A file that can't be read counts as empty.
std::vector<Account> read_accounts(const SystemPaths& paths);

/// The login name proposed for a full name: its first word, lower-cased ASCII letters and
/// digits only, at most 31 of them, with "u" in front when it would start with a digit.
std::string suggest_user_name(std::string_view full_name);

/// What the add form holds, as typed.
struct AddUserForm {
  std::string full_name;
  std::string user_name;
  std::string password;
  std::string again;
  bool admin = false;
};

/// The first check the add form fails, as the message shown; none when it may be sent. The
/// names are trimmed first; the form keeps its passwords as typed.
std::optional<std::string> check_add_user(AddUserForm& form, const std::vector<Account>& accounts);

/// The message for a new password and its repetition, or none when they may be sent.
std::optional<std::string> check_new_password(const std::string& password,
                                              const std::string& again);

/// Whether the page's Full name entry text (already trimmed) is saved over `current`.
bool full_name_to_save(std::string_view trimmed, std::string_view current);

/// The list row's markup: the name and, dimmed, the account type and " · you".
std::string account_row_markup(const Account& account, bool own);
/// The account page's heading markup.
std::string account_heading_markup(const Account& account, bool own);

/// The markup of a status line; errors in red.
std::string status_markup(std::string_view text, bool error);

}  // namespace wendro::host::system
