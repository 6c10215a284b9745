/*
 * Finds a user's picture by checking the disk first and asking AccountsService only when that
 * misses. The two bus queries are chained: the object path quoted in the first reply is the target
 * of the second, and a failure at either step falls back to the stock path.
 */
#include "accounts/icon_lookup.hpp"

#include <filesystem>
#include <system_error>

#include "accounts/busctl.hpp"
#include "accounts/text.hpp"

namespace wendro::accounts {
namespace {
bool is_regular_file(const std::string& path) {
  // The error code overload keeps a missing or unreadable path from throwing; it just counts as no
  // file.
  std::error_code ignored;
  return std::filesystem::is_regular_file(path, ignored);
}
}  // namespace

std::string account_icon_path(std::string_view icons_dir, std::string_view name) {
  std::string path(icons_dir);
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

std::string find_user_icon(std::string_view icons_dir, std::string_view name) {
  std::string stock = account_icon_path(icons_dir, name);
  if (is_regular_file(stock)) return stock;
  auto found = busctl_output({"call", "org.freedesktop.Accounts", "/org/freedesktop/Accounts",
                              "org.freedesktop.Accounts", "FindUserByName", "s",
                              std::string(name)});
  if (!found) return stock;
  auto object_path = first_quoted(*found);
  if (!object_path) return stock;
  auto icon = busctl_output({"get-property", "org.freedesktop.Accounts", *object_path,
                             "org.freedesktop.Accounts.User", "IconFile"});
  if (!icon) return stock;
  auto icon_path = first_quoted(*icon);
  if (icon_path && !icon_path->empty() && is_regular_file(*icon_path)) return *icon_path;
  return stock;
}

}  // namespace wendro::accounts
