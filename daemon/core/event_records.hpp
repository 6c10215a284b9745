#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "proto/job_kind.hpp"

namespace wendro::daemon::core {

using proto::JobKind;

/// Where a job stands. The first four are live; the last four are finished.
enum class JobState { kRunning, kTesting, kPreview, kInstalling, kDone, kFailed, kCancelled, kRejected };

using proto::job_kind_name;
std::string_view job_state_name(JobState state);
/// True for running, testing, preview and installing.
bool job_state_is_live(JobState state);

/// One creation or change job, as `jobs.list` and the `job` event carry it.
struct Job {
  std::uint64_t id = 0;
  std::string request;
  std::string app_id;
  JobKind kind = JobKind::kCreate;
  std::optional<std::string> base_version;
  std::optional<std::string> new_version;
  std::vector<std::string> warnings;
  std::optional<std::string> name;
  JobState state = JobState::kRunning;
  std::optional<std::string> message;
  std::uint64_t chars = 0;
  std::optional<std::string> current_file;
  std::vector<std::string> files;
  std::uint64_t elapsed_ms = 0;
};

struct Notification {
  std::string app_id;
  std::string app_name;
  std::optional<std::string> icon;
  std::string title;
  std::string body;
};

/// One pending question to the user about an app's permissions.
struct PermissionRequest {
  std::uint64_t id = 0;
  std::string app_id;
  std::string name;
  std::optional<std::string> icon;
  std::string version;
  std::vector<std::string> network;
  bool clipboard = false;
  bool generated = false;
};

/// An app's effective grants.
struct Grants {
  std::vector<std::string> network;
  bool clipboard = false;
};

/// What an app window is opened for; handed to the host as one line of JSON.
struct Intent {
  std::string action;
  std::string path;
  std::optional<std::string> mime;
  std::optional<std::string> from;
};

struct FileEntry {
  std::string name;
  std::string path;
  bool dir = false;
  std::uint64_t size = 0;
  std::uint64_t modified = 0;  ///< milliseconds since the Unix epoch
  std::optional<std::string> mime;
};

struct IntentHandler {
  std::string id;
  std::string name;
  std::optional<std::string> icon;
};

/// The reply of `apps.generate`.
struct GenerateResult {
  std::string app_id;
  bool existing = false;
  std::optional<std::uint64_t> job;
};

// Writers: each record to a JSON object (keys come out in byte order, as `nlohmann::json` keeps
// them); members that are absent, and `warnings` when empty, are left out.
nlohmann::json job_to_value(const Job& job);
nlohmann::json notification_to_value(const Notification& n);
nlohmann::json permission_request_to_value(const PermissionRequest& r);
nlohmann::json grants_to_value(const Grants& g);
nlohmann::json file_entry_to_value(const FileEntry& f);
nlohmann::json intent_handler_to_value(const IntentHandler& h);
nlohmann::json generate_result_to_value(const GenerateResult& r);
/// The intent as compact JSON text with its members in declared order.
std::string serialize_intent(const Intent& intent);

}  // namespace wendro::daemon::core
