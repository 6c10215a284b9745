/*
 * Builds folder and socket paths as plain strings from environment variables, with fixed
 * fallbacks. The functions are layered: the socket path rests on the runtime folder and the app
 * folders on the data folder, with join_path gluing the pieces. Nothing is cached or created, and
 * only resource_dir touches the file system, with one stat.
 */
#include "proto/paths.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include "proto/unicode.hpp"

namespace wendro::proto {

namespace {

// A variable counts only when it is set and holds at least one byte.
std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

constexpr std::string_view kInstalledData = "/usr/share/wendro";

}  // namespace

std::string join_path(std::string_view a, std::string_view b) {
  if (!b.empty() && b.front() == '/') return std::string(b);
  std::string out(a);
  // An empty a gets no slash, which would turn a relative b into an absolute path.
  if (!out.empty() && out.back() != '/') out += '/';
  out += b;
  return out;
}

std::string base_runtime_dir() {
  if (auto runtime = env_value("XDG_RUNTIME_DIR")) return *runtime;
  // An empty TMPDIR would make the folder the relative path "wendro", so programs started in
  // different working folders would miss each other's socket: it counts as unset.
  if (auto tmp = env_value("TMPDIR")) return *tmp;
  return "/tmp";
}

std::string runtime_dir() { return join_path(base_runtime_dir(), "wendro"); }

std::string socket_path() {
  if (auto socket = env_value("WENDRO_SOCKET")) return *socket;
  return join_path(runtime_dir(), "wendrod.sock");
}

std::string data_dir() {
  if (auto data = env_value("XDG_DATA_HOME")) return join_path(*data, "wendro");
  const std::string home = env_value("HOME").value_or("/");
  return join_path(join_path(home, ".local/share"), "wendro");
}

std::string user_apps_dir() { return join_path(data_dir(), "apps"); }

std::vector<std::string> apps_search_path() {
  const auto value = env_value("WENDRO_APPS_PATH");
  // A value of ":" passes these checks, so it gives an empty list and not the defaults.
  if (!value || !is_valid_utf8(*value) || trim_white_space(*value).empty()) {
    return {user_apps_dir(), join_path(kInstalledData, "apps")};
  }
  std::vector<std::string> folders;
  std::size_t start = 0;
  // For "a::b" start goes 0, 2, 3, 5: the piece at 2 is empty and dropped, and the last piece ends
  // at the size, 4, so start passes it and the loop stops.
  while (start <= value->size()) {
    std::size_t end = value->find(':', start);
    if (end == std::string::npos) end = value->size();
    if (end > start) folders.push_back(value->substr(start, end - start));
    start = end + 1;
  }
  return folders;
}

std::string resource_dir(const char* variable, const std::optional<std::string>& build_tree_path,
                         std::string_view name) {
  // Returned without a look at the disk, so a missing folder here doesn't fall back to the others.
  if (auto value = env_value(variable)) return *value;
  if (build_tree_path) {
    struct stat info {};
    // stat follows symbolic links, so a link to a folder counts as one.
    if (::stat(build_tree_path->c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      return *build_tree_path;
    }
  }
  return join_path(kInstalledData, name);
}

std::optional<std::string> source_tree_dir(std::string_view relative) {
#ifdef WENDRO_SOURCE_ROOT
  return join_path(WENDRO_SOURCE_ROOT, relative);
#else
  (void)relative;
  return std::nullopt;
#endif
}

}  // namespace wendro::proto
