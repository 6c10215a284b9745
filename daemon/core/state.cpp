/*
 * Assembles the daemon's shared record at start-up and implements the lock that guards its
 * changing part. new_state loads the saved account and settings, overlays what the running backend
 * says, moves the fixed fields in, and fills the inner record last through LockedState. Paths are
 * joined as plain text, without touching the disk.
 */
#include "daemon/core/state.hpp"

#include <cstdlib>

#include "base/file_io.hpp"
#include "daemon/core/settings_record.hpp"
#include "daemon/core/usage_info.hpp"

namespace wendro::daemon::core {
namespace {

std::string env_value(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::string join(const std::string& dir, const std::string& name) {
  // An empty directory gives a relative name; adding the slash regardless would turn usage.json
  // into /usage.json.
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

}  // namespace

// The State must outlive this object, which keeps a plain pointer into it and unlocks its mutex on
// destruction.
LockedState::LockedState(const State& state) : lock_(state.mu_), inner_(&state.inner_) {}

StatePtr new_state(std::vector<std::string> apps_path, std::string user_apps_path,
                   std::string data_path, std::string prompts_path, std::string host_program,
                   std::array<std::string, 2> sibling_programs, backends::Backend backend) {
  auto state = std::make_shared<State>();

  UsageInfo usage;
  if (auto text = base::read_file(join(data_path, "usage.json"))) {
    if (auto parsed = parse_usage_info(*text)) usage = std::move(parsed).value();
  }
  Settings settings = default_settings();
  if (auto text = base::read_file(join(data_path, "settings.json"))) {
    if (auto parsed = parse_settings(*text)) settings = std::move(parsed).value();
  }
  // Backend and model from the file are overwritten, as they may differ in this run; the counters
  // carry on.
  usage.backend = backends::backend_name(backend);
  usage.model = settings.model ? *settings.model : backends::backend_model(backend);

  std::string documents = env_value("WENDRO_DOCUMENTS");
  if (documents.empty()) {
    std::string home = env_value("HOME");
    documents = home.empty() ? std::string("Documents") : join(home, "Documents");
  }

  // The moves start only here because data_path and backend are still read above.
  state->apps_path = std::move(apps_path);
  state->user_apps_path = std::move(user_apps_path);
  state->data_path = std::move(data_path);
  state->prompts_path = std::move(prompts_path);
  state->documents_path = std::move(documents);
  state->host_program = std::move(host_program);
  state->sibling_programs = std::move(sibling_programs);
  state->backend = std::move(backend);
  state->events = std::make_shared<EventBus>(EventBus::kCapacity);
  {
    LockedState inner(*state);
    inner->usage = std::move(usage);
    inner->settings = std::move(settings);
  }
  return state;
}

std::string app_data_dir(const State& state, const std::string& app_id) {
  return join(join(state.data_path, "data"), app_id);
}

}  // namespace wendro::daemon::core
