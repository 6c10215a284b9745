#include "daemon/jobs/job_debris.hpp"

#include <filesystem>
#include <string_view>
#include <system_error>

#include "base/log.hpp"
#include "daemon/registry/mutation_worktree.hpp"

namespace fs = std::filesystem;

namespace wendro::daemon::jobs {
namespace {

// "{app id}-{n}" (a creation) or "{app id}-m{n}" (a change).
bool is_work_folder_name(std::string_view name) {
  size_t dash = name.rfind('-');
  if (dash == std::string_view::npos || dash == 0) return false;
  std::string_view number = name.substr(dash + 1);
  if (!number.empty() && number.front() == 'm') number.remove_prefix(1);
  if (number.empty()) return false;
  for (char c : number) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

int clear_work_folders(const std::string& staging) {
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(staging, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    if (!is_work_folder_name(it->path().filename().string())) continue;
    std::error_code remove_ec;
    fs::remove_all(it->path(), remove_ec);
    if (remove_ec) {
      base::log_line("removing " + it->path().string() + ": " + remove_ec.message());
    } else {
      ++removed;
    }
  }
  return removed;
}

int clear_repositories(const std::string& apps_dir) {
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(apps_dir, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::error_code kind_ec;
    if (!fs::is_directory(it->path() / ".git", kind_ec)) continue;
    auto cleared = registry::clear_mutation_debris(it->path().string());
    if (cleared) {
      removed += *cleared;
    } else {
      base::log_line("clearing old change branches of " + it->path().string() + ": " +
                     cleared.error().to_string());
    }
  }
  return removed;
}

}  // namespace

void clear_job_debris(const core::StatePtr& state) {
  int folders = clear_work_folders(state->data_path + "/staging");
  int git_items = clear_repositories(state->user_apps_path);
  if (folders + git_items > 0) {
    base::log_line("removed what earlier jobs left: " + std::to_string(folders) +
                   " work folder(s), " + std::to_string(git_items) +
                   " change branch(es) and worktree(s)");
  }
}

}  // namespace wendro::daemon::jobs
