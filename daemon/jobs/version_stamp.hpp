#pragma once

// Makes a change job's work copy a proper version: a version number the app's history has not
// used, the app's own id, one more intent-log entry and a commit on the job's branch.

#include <string>
#include <vector>

#include "base/result.hpp"

namespace wendro::daemon::jobs {

/// The `INTENT.md` entry of one version.
std::string intent_entry(const std::string& version, const std::string& request,
                         const std::string& summary);
/// The version commit's message.
std::string version_commit_message(const std::string& summary, const std::string& request);

/// Returns the version it settled on.
base::Result<std::string> record_new_version(const std::string& work_folder,
                                             const std::string& app_id,
                                             const std::string& base_version,
                                             const std::vector<std::string>& used_versions,
                                             const std::string& summary,
                                             const std::string& request);
/// The older name of the same step.
inline base::Result<std::string> commit_change_version(
    const std::string& work_folder, const std::string& app_id, const std::string& base_version,
    const std::vector<std::string>& used_versions, const std::string& summary,
    const std::string& request) {
  return record_new_version(work_folder, app_id, base_version, used_versions, summary, request);
}

}  // namespace wendro::daemon::jobs
