/*
 * Turns the daemon's plain records into JSON for its events and replies. The writers fill an
 * object field by field and pass optional members through one helper, so an absent value leaves no
 * key behind instead of a null. Job states are written by name through a table indexed by the
 * enum. The intent is the exception: it goes out as finished text with a fixed member order.
 */
#include "daemon/core/event_records.hpp"

#include <array>

namespace wendro::daemon::core {
namespace {

// Indexed by the enumerator's value, so the order must match JobState: kPreview is 2 and gives
// "preview". A new state needs its name at the same position.
constexpr std::array<std::string_view, 8> kStateNames = {
    "running", "testing", "preview", "installing", "done", "failed", "cancelled", "rejected"};

template <class T>
void put_optional(nlohmann::json& out, const char* key, const std::optional<T>& value) {
  if (value) out[key] = *value;
}

}  // namespace

std::string_view job_state_name(JobState state) { return kStateNames[static_cast<size_t>(state)]; }

// Lists the live states one by one, so a state added to the enum counts as finished until it is
// named here.
bool job_state_is_live(JobState state) {
  return state == JobState::kRunning || state == JobState::kTesting ||
         state == JobState::kPreview || state == JobState::kInstalling;
}

nlohmann::json job_to_value(const Job& job) {
  nlohmann::json out = nlohmann::json::object();
  out["id"] = job.id;
  out["request"] = job.request;
  out["app_id"] = job.app_id;
  out["kind"] = job_kind_name(job.kind);
  put_optional(out, "base_version", job.base_version);
  put_optional(out, "new_version", job.new_version);
  if (!job.warnings.empty()) out["warnings"] = job.warnings;
  put_optional(out, "name", job.name);
  out["state"] = job_state_name(job.state);
  put_optional(out, "message", job.message);
  // Written even when zero, as are files and elapsed_ms below, so a reader can rely on these keys.
  out["chars"] = job.chars;
  put_optional(out, "current_file", job.current_file);
  out["files"] = job.files;
  out["elapsed_ms"] = job.elapsed_ms;
  return out;
}

nlohmann::json notification_to_value(const Notification& n) {
  nlohmann::json out = nlohmann::json::object();
  out["app_id"] = n.app_id;
  out["app_name"] = n.app_name;
  put_optional(out, "icon", n.icon);
  out["title"] = n.title;
  out["body"] = n.body;
  return out;
}

nlohmann::json permission_request_to_value(const PermissionRequest& r) {
  nlohmann::json out = nlohmann::json::object();
  out["id"] = r.id;
  out["app_id"] = r.app_id;
  out["name"] = r.name;
  put_optional(out, "icon", r.icon);
  out["version"] = r.version;
  out["network"] = r.network;
  out["clipboard"] = r.clipboard;
  out["generated"] = r.generated;
  return out;
}

nlohmann::json grants_to_value(const Grants& g) {
  return nlohmann::json{{"network", g.network}, {"clipboard", g.clipboard}};
}

nlohmann::json file_entry_to_value(const FileEntry& f) {
  nlohmann::json out = nlohmann::json::object();
  out["name"] = f.name;
  out["path"] = f.path;
  out["dir"] = f.dir;
  out["size"] = f.size;
  out["modified"] = f.modified;
  put_optional(out, "mime", f.mime);
  return out;
}

nlohmann::json intent_handler_to_value(const IntentHandler& h) {
  nlohmann::json out = nlohmann::json::object();
  out["id"] = h.id;
  out["name"] = h.name;
  put_optional(out, "icon", h.icon);
  return out;
}

nlohmann::json generate_result_to_value(const GenerateResult& r) {
  nlohmann::json out = nlohmann::json::object();
  out["app_id"] = r.app_id;
  out["existing"] = r.existing;
  put_optional(out, "job", r.job);
  return out;
}

std::string serialize_intent(const Intent& intent) {
  // The ordered variant keeps insertion order: action, path, mime, from. The plain json type would
  // sort the keys and put from before path.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["action"] = intent.action;
  out["path"] = intent.path;
  if (intent.mime) out["mime"] = *intent.mime;
  if (intent.from) out["from"] = *intent.from;
  // Without an indent the text has no line breaks, and one inside a string is escaped, so the
  // result stays one line. Text that isn't valid UTF-8 makes dump throw.
  return out.dump();
}

}  // namespace wendro::daemon::core
