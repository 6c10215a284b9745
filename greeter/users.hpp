#pragma once

#include <optional>
#include <string>
#include <vector>

#include "avatars/picture.hpp"
#include "greeter/greeter_paths.hpp"

namespace wendro::greeter {

/// Reads a file whole as UTF-8 text; none when it cannot be read or is not valid UTF-8.
std::optional<std::string> read_utf8_file(const std::string& path);

/// The login names of the people's accounts, in file order; empty when the file is unreadable.
std::vector<std::string> list_login_users(const GreeterPaths& paths);

/// The user's full name, or the login name itself when the file gives none.
std::string user_full_name(const GreeterPaths& paths, const std::string& name);

/// The user's picture cut square and scaled to size x size; none when there is no readable
/// picture (the caller then draws the initial).
avatars::PixbufPtr user_avatar(const GreeterPaths& paths, const std::string& name, int size);

/// The user who logged in last: `wendro-last-user` in $HOME, trimmed; none when HOME is unset,
/// the file is missing or it holds only white space.
std::optional<std::string> read_last_user();

/// Writes the name, without a line end, to `wendro-last-user` in $HOME; failures are ignored
/// (the next start merely preselects someone else).
void save_last_user(const std::string& name);

}  // namespace wendro::greeter
