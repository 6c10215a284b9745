#pragma once

#include <string>
#include <string_view>

namespace wendro::accounts {

/// Where AccountsService keeps the pictures it was given, one file per login name.
inline constexpr std::string_view kAccountIconsDir = "/var/lib/AccountsService/icons";

/// The stock picture path of a user: the icons folder joined with the login name.
std::string account_icon_path(std::string_view icons_dir, std::string_view name);

/// The picture file to try for a user: the stock path when it is a regular file (links
/// followed); otherwise AccountsService's "IconFile" of the user, asked through busctl, when
/// that names a regular file; otherwise the stock path again. The result may not exist: the
/// caller's loading then fails and it draws the initial. busctl is not run when the stock
/// file exists.
std::string find_user_icon(std::string_view icons_dir, std::string_view name);

}  // namespace wendro::accounts
