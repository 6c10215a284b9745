#include "greeter/users.hpp"

#include <stdlib.h>

#include "accounts/icon_lookup.hpp"
#include "accounts/passwd.hpp"
#include "accounts/text.hpp"
#include "base/file_io.hpp"

namespace wendro::greeter {
namespace {
std::optional<std::string> last_user_path() {
  const char* home = ::getenv("HOME");
  if (!home) return std::nullopt;
  return std::string(home) + "/wendro-last-user";
}
}  // namespace

std::optional<std::string> read_utf8_file(const std::string& path) {
  auto text = base::read_file(path);
  if (!text || !accounts::is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

std::vector<std::string> list_login_users(const GreeterPaths& paths) {
  auto text = read_utf8_file(paths.passwd);
  if (!text) return {};
  return accounts::login_users(*text);
}

std::string user_full_name(const GreeterPaths& paths, const std::string& name) {
  auto text = read_utf8_file(paths.passwd);
  if (!text) return name;
  return accounts::full_name_or_login(*text, name);
}

avatars::PixbufPtr user_avatar(const GreeterPaths& paths, const std::string& name, int size) {
  return avatars::load_avatar_picture(accounts::find_user_icon(paths.icons_dir, name), size);
}

std::optional<std::string> read_last_user() {
  auto path = last_user_path();
  if (!path) return std::nullopt;
  auto text = read_utf8_file(*path);
  if (!text) return std::nullopt;
  auto name = accounts::trim_unicode(*text);
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

void save_last_user(const std::string& name) {
  auto path = last_user_path();
  if (!path) return;
  (void)base::write_file_atomic(*path, name, 0644);
}

}  // namespace wendro::greeter
