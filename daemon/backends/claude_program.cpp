/*
 * Finds the program and its sign-in file by looking at environment variables and the file system
 * anew on each call. Nothing is cached, so a program or credentials file that appears later is
 * seen by the next call.
 */
#include "daemon/backends/claude_program.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <string_view>
#include <vector>

namespace wendro::daemon::backends {
namespace {

// An empty folder gives the bare name, and a folder that ends in '/' gets no second one. An empty
// name therefore yields the folder with its closing slash.
std::string join(const std::string& folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  if (folder.back() == '/') return folder + std::string(name);
  return folder + "/" + std::string(name);
}

}  // namespace

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string find_claude_binary() {
  if (const char* bin = std::getenv("WENDRO_CLAUDE_BIN"); bin != nullptr && *bin != '\0') {
    return bin;
  }
  std::vector<std::string> folders;
  if (const char* path = std::getenv("PATH"); path != nullptr) {
    std::string_view rest(path);
    for (;;) {
      std::size_t colon = rest.find(':');
      // An empty entry of PATH, as between two colons, is kept as an empty folder and makes the
      // search test "claude" in the current folder.
      folders.emplace_back(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  const char* home = std::getenv("HOME");
  std::string home_prefix = home != nullptr ? join(home, "") : std::string();
  folders.push_back(home_prefix + ".local/bin");
  folders.push_back(home_prefix + ".claude/local");
  for (const auto& folder : folders) {
    std::string candidate = join(folder, "claude");
    if (is_regular_file(candidate)) return candidate;
  }
  return "claude";
}

std::string claude_binary(const std::string& configured) {
  if (is_regular_file(configured)) return configured;
  return find_claude_binary();
}

std::optional<std::string> claude_config_dir() {
  if (const char* dir = std::getenv("CLAUDE_CONFIG_DIR"); dir != nullptr && *dir != '\0') {
    return std::string(dir);
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr) return std::nullopt;
  return join(home, ".claude");
}

bool claude_code_signed_in() {
  // The file test is needed because the search also returns names it has not checked.
  if (!is_regular_file(find_claude_binary())) return false;
  auto dir = claude_config_dir();
  if (!dir) return false;
  return is_regular_file(join(*dir, ".credentials.json"));
}

}  // namespace wendro::daemon::backends
