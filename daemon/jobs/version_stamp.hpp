#pragma once

// Makes a change job's work copy a proper version: a version number the app's history has not
// used, the app's own id, one more intent-log entry and a commit on the job's branch.

#include <string>
#include <vector>

#include "base/result.hpp"

namespace wendro::daemon::jobs {

/// The `INTENT.md` entry of one version: its heading names the head of the job's `request`;
/// one "Request: " line follows for each of `recorded` (the request itself when it is empty).
std::string intent_entry(const std::string& version, const std::string& request,
                         const std::string& summary,
                         const std::vector<std::string>& recorded = {});
/// The version commit's message, with one "Request: " line for each of `recorded` (the request
/// itself when it is empty).
std::string version_commit_message(const std::string& summary, const std::string& request,
                                   const std::vector<std::string>& recorded = {});

/// Returns the version it settled on. `recorded_requests` are the Request lines the version
/// carries in its commit and its intent-log entry: a stock rebuild passes the user's own
/// requests of the versions it replaces, so History keeps showing the user's words and the
/// next rebuild gets them again; empty means the request itself.
base::Result<std::string> record_new_version(const std::string& work_folder,
                                             const std::string& app_id,
                                             const std::string& base_version,
                                             const std::vector<std::string>& used_versions,
                                             const std::string& summary,
                                             const std::string& request,
                                             const std::vector<std::string>& recorded_requests = {});
/// The older name of the same step.
inline base::Result<std::string> commit_change_version(
    const std::string& work_folder, const std::string& app_id, const std::string& base_version,
    const std::vector<std::string>& used_versions, const std::string& summary,
    const std::string& request) {
  return record_new_version(work_folder, app_id, base_version, used_versions, summary, request);
}

}  // namespace wendro::daemon::jobs
