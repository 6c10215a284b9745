/*
 * Builds the list of program files a sandbox must cover, in two passes over plain paths. The first
 * gathers each absolute sibling and the known names in its folder; the second drops the host
 * program, repeats and whatever isn't a file on disk.
 */
#include "daemon/registry/hidden_programs.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "daemon/registry/registry_paths.hpp"

namespace wendro::daemon::registry {
namespace {

constexpr const char* kProgramNames[] = {"wendrod", "wendroctl", "wendro-shell", "wendro-greeter",
                                         "wendro-host"};

bool is_regular_file(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so a link to a program counts while a folder or a dangling link
  // doesn't.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::vector<std::string> programs_to_hide(const core::State& state) {
  std::vector<std::string> candidates;
  for (const auto& sibling : state.sibling_programs) {
    // A program named without a folder can't be bound over at a known place inside.
    if (!sibling.starts_with('/')) continue;
    candidates.push_back(sibling);
    std::string folder = sibling.substr(0, sibling.find_last_of('/'));
    // For "/wendrod" the text before the last slash is empty, which means the root folder.
    if (folder.empty()) folder = "/";
    for (const char* name : kProgramNames) candidates.push_back(join_path(folder, name));
  }
  std::vector<std::string> hidden;
  for (auto& path : candidates) {
    if (same_path(path, state.host_program)) continue;
    // Siblings sharing a folder produce the same names again; the first occurrence stays and sets
    // the order.
    if (std::any_of(hidden.begin(), hidden.end(),
                    [&](const std::string& seen) { return same_path(seen, path); })) {
      continue;
    }
    if (is_regular_file(path)) hidden.push_back(std::move(path));
  }
  return hidden;
}

}  // namespace wendro::daemon::registry
