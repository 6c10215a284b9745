#include "daemon/core/settings.hpp"

#include <filesystem>

#include "base/file_io.hpp"
#include "base/log.hpp"
#include "daemon/core/xkb_layouts.hpp"

namespace wendro::daemon::core {
namespace {

std::string join(const std::string& dir, const char* name) {
  return (std::filesystem::path(dir) / name).string();
}

// Through a temporary file like settings.json: a daemon killed mid-write must leave the old
// layout or the new one, never an empty file that nothing repairs.
base::Status write_keyboard_layout(const std::string& data_dir, const std::string& layout) {
  auto written = base::write_file_atomic(join(data_dir, "keyboard-layout"), layout, 0644);
  if (!written) return base::Error(written.error().reason());
  return {};
}

// Both files, or neither: when the layout can't follow, settings.json goes back to `before`.
// Returns the first failure; `saved` tells whether settings.json holds the new record.
base::Status save_both(const std::string& data_dir, const Settings& before, const Settings& after,
                       bool& saved) {
  saved = false;
  WENDRO_TRY(save_settings(data_dir, after));
  saved = true;
  auto layout = write_keyboard_layout(data_dir, after.keyboard_layout);
  if (layout) return {};
  if (save_settings(data_dir, before)) {
    saved = false;
  } else {
    base::log_line("saving " + join(data_dir, "settings.json") +
                   ": the earlier settings couldn't be put back");
  }
  return layout;
}

// Only a layout that changes is held against the system's list: one stored before (or kept
// from a list that has since changed) must not block a change of any other setting.
bool layout_acceptable(const State& state, const std::string& layout) {
  if (lock_state(state)->settings.keyboard_layout == layout) return true;
  return xkb_layout_known(state.xkb_rules_path, layout);
}

}  // namespace

base::Status save_settings(const std::string& data_dir, const Settings& settings) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return base::Error(ec.message());
  auto written = base::write_file_atomic(join(data_dir, "settings.json"), render_settings(settings), 0644);
  if (!written) return base::Error(written.error().reason());
  return {};
}

proto::RpcExpected<Settings> apply_settings(State& state, const Settings& settings) {
  std::lock_guard serial(state.settings_mu);
  if (auto fault = settings_fault(settings)) return proto::rpc_error(proto::kInvalidParams, *fault);
  if (!layout_acceptable(state, settings.keyboard_layout)) {
    return proto::rpc_error(proto::kInvalidParams, std::string(kKeyboardLayoutFault));
  }

  // Saved before it is stored: a record the disk refused is never reported, announced or
  // used (the settings mutex keeps the stored record equal to the files meanwhile).
  Settings before = lock_state(state)->settings;
  bool saved = false;
  auto written = save_both(state.data_path, before, settings, saved);
  if (!written) {
    base::log_line("saving " + join(state.data_path, "settings.json") + ": " + written.error().message());
    // Only when putting the old file back failed too does the disk hold the new record; the
    // daemon follows the disk, and the caller still learns the save failed.
    if (!saved) {
      return proto::rpc_error(proto::kInternalError, "saving settings: " + written.error().message());
    }
  }

  bool theme_changed = false;
  UsageInfo usage;
  {
    auto inner = lock_state(state);
    theme_changed = !(inner->settings.theme == settings.theme);
    inner->settings = settings;
    inner->backend_status.reset();
    inner->usage.model = settings.model ? *settings.model : backends::backend_model(state.backend);
    usage = inner->usage;
  }
  if (theme_changed) emit_event(state, ThemeEvent{settings.theme});
  emit_event(state, UsageEvent{std::move(usage)});
  emit_event(state, SettingsChangedEvent{settings});
  if (!written) {
    return proto::rpc_error(proto::kInternalError, "saving settings: " + written.error().message());
  }
  return settings;
}

}  // namespace wendro::daemon::core
