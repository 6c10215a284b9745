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

void log_save_failure(const std::string& path, const std::string& error) {
  base::log_line("saving " + path + ": " + error);
}

// Through a temporary file like settings.json: a daemon killed mid-write must leave the old
// layout or the new one, never an empty file that nothing repairs. A failure is not logged.
void write_keyboard_layout(const std::string& data_dir, const std::string& layout) {
  (void)base::write_file_atomic(join(data_dir, "keyboard-layout"), layout, 0644);
}

// Only a layout that changes is held against the system's list: one stored before (or kept
// from a list that has since changed) must not block a change of any other setting.
bool layout_acceptable(const State& state, const std::string& layout) {
  if (lock_state(state)->settings.keyboard_layout == layout) return true;
  return xkb_layout_known(state.xkb_rules_path, layout);
}

}  // namespace

void save_settings(const std::string& data_dir, const Settings& settings) {
  std::string path = join(data_dir, "settings.json");
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) {
    log_save_failure(path, ec.message());
    return;
  }
  auto written = base::write_file_atomic(path, render_settings(settings), 0644);
  if (!written) {
    auto causes = written.error().causes();
    log_save_failure(path, causes.empty() ? written.error().message() : causes.back());
  }
}

base::Result<Settings> apply_settings(State& state, const Settings& settings) {
  std::lock_guard serial(state.settings_mu);
  if (auto fault = settings_fault(settings)) return base::Error(*fault);
  if (!layout_acceptable(state, settings.keyboard_layout)) {
    return base::Error(std::string(kKeyboardLayoutFault));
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
  save_settings(state.data_path, settings);
  write_keyboard_layout(state.data_path, settings.keyboard_layout);
  if (theme_changed) emit_event(state, ThemeEvent{settings.theme});
  emit_event(state, UsageEvent{std::move(usage)});
  emit_event(state, SettingsChangedEvent{settings});
  return settings;
}

}  // namespace wendro::daemon::core
