/*
 * Turns the passwd and group files into the sorted account list the Users window shows, checks
 * what is typed for an account, and builds the markup of the window's labels. The add and password
 * checks return the message to show, or nothing when the input passes. Account text stays raw
 * until a markup function escapes it, so the result of display_name must not go straight into
 * markup.
 */
#include "host/system/users_model.hpp"

#include <glib.h>

#include <algorithm>

#include "accounts/names.hpp"
#include "accounts/text.hpp"
#include "base/file_io.hpp"
#include "host/system/markup.hpp"

namespace wendro::host::system {
namespace {

std::string read_or_empty(const std::string& path) {
  auto text = base::read_file(path);
  return text ? *text : std::string();
}

bool has_control(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would compare as negative, below 0x20, and
    // an accented letter would pass for a control character.
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

}  // namespace

std::string display_name(const Account& account) {
  return account.full_name.empty() ? account.name : account.full_name;
}

std::vector<Account> read_accounts(const SystemPaths& paths) {
  auto admins = accounts::sudo_members(read_or_empty(paths.group));
  auto list = accounts::person_accounts(read_or_empty(paths.passwd));
  for (auto& account : list) {
    account.admin = std::find(admins.begin(), admins.end(), account.name) != admins.end();
  }
  std::stable_sort(list.begin(), list.end(),
                   [](const Account& a, const Account& b) { return a.uid < b.uid; });
  return list;
}

std::string suggest_user_name(std::string_view full_name) {
  std::string text = accounts::lossy_utf8(full_name);
  const char* p = text.c_str();
  while (*p && g_unichar_isspace(g_utf8_get_char(p))) p = g_utf8_next_char(p);
  std::string name;
  for (; *p && !g_unichar_isspace(g_utf8_get_char(p)); p = g_utf8_next_char(p)) {
    char c = *p;
    // A multi-byte character is dropped whole, so "José" gives "jos". The hyphen of "Jean-Luc"
    // fails the test further down, which gives "jeanluc".
    if (g_utf8_next_char(p) != p + 1) continue;  // not ASCII
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // The limit counts the kept characters before any "u" is added: 34 digits give 31 digits and
    // the "u", 32 characters in all.
    if (((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) && name.size() < 31) name += c;
  }
  if (!name.empty() && name[0] >= '0' && name[0] <= '9') return "u" + name;
  return name;
}

std::optional<std::string> check_new_password(const std::string& password,
                                              const std::string& again) {
  // The window sends the password with a newline after it as its end, so it can't contain one
  // itself.
  if (password.empty() || password.find('\n') != std::string::npos) return "Choose a password.";
  if (password != again) return "The passwords don't match.";
  return std::nullopt;
}

std::optional<std::string> check_add_user(AddUserForm& form, const std::vector<Account>& accounts) {
  // Trimming changes the caller's form, and add_user builds its command from these same fields
  // afterwards.
  form.full_name = std::string(accounts::trim_unicode(form.full_name));
  form.user_name = std::string(accounts::trim_unicode(form.user_name));
  if (!accounts::check_user_name(form.user_name)) {
    return "The user name must be lowercase letters, digits, - or _, starting with a letter.";
  }
  for (const auto& account : accounts) {
    if (account.name == form.user_name) return "There's already a user with that name.";
  }
  // A control character would break the account database as surely as ":" or "," would.
  if (form.full_name.find_first_of(",:") != std::string::npos || has_control(form.full_name)) {
    return "The full name can't contain : or ,.";
  }
  return check_new_password(form.password, form.again);
}

bool full_name_to_save(std::string_view trimmed, std::string_view current) {
  // The limit is in bytes, not characters: 32 two-byte letters just fit. An empty text passes if
  // there was a name before, which clears it.
  if (trimmed == current || trimmed.size() > 64) return false;
  return trimmed.find_first_of("\n,:") == std::string_view::npos && !has_control(trimmed);
}

std::string account_row_markup(const Account& account, bool own) {
  return escape_markup(display_name(account)) + "\n<span size='small' alpha='60%'>" +
         (account.admin ? "Administrator" : "Standard") + (own ? " · you" : "") + "</span>";
}

std::string account_heading_markup(const Account& account, bool own) {
  return "<span size='x-large' weight='bold'>" + escape_markup(display_name(account)) +
         "</span>\n<span alpha='60%'>" + escape_markup(account.name) + (own ? " · you" : "") +
         "</span>";
}

std::string status_markup(std::string_view text, bool error) {
  // set_status shows both results as markup, so a plain message has to be escaped too.
  std::string escaped = escape_markup(text);
  if (error) return "<span foreground='#e0405a'>" + escaped + "</span>";
  return escaped;
}

}  // namespace wendro::host::system
