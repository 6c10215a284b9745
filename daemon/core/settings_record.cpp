/*
 * Turns the settings record into JSON and back and checks its values. Rendering has two forms,
 * ordered text for the file and a plain value for sending, while both readers go through the
 * RecordTraits declared in the header. Reading and checking are separate steps: a caller that
 * parses a record must still pass it to settings_fault before relying on its values.
 */
#include "daemon/core/settings_record.hpp"

#include <cmath>

namespace wendro::daemon::core {
namespace {

// An unset value becomes an explicit null, so the key stays in the file.
nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Both bounds are inclusive and count bytes; a minimum of 1 is what refuses an empty name.
bool all_name_chars(std::string_view text, size_t min, size_t max) {
  if (text.size() < min || text.size() > max) return false;
  for (char c : text) {
    if (!is_name_char(c)) return false;
  }
  return true;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool valid_model(std::string_view model) {
  if (model.size() < 7 || model.size() > 63 || !model.starts_with("claude-")) return false;
  for (char c : model) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

Theme default_theme() { return Theme{}; }
Settings default_settings() { return Settings{}; }

// ordered_json keeps insertion order, so the order of these statements is the key order in the
// file and must follow the fields of Settings.
std::string render_settings(const Settings& s) {
  nlohmann::ordered_json theme = nlohmann::ordered_json::object();
  theme["accent"] = s.theme.accent;
  theme["mode"] = s.theme.mode;
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["model"] = optional_text(s.model);
  out["effort"] = optional_text(s.effort);
  out["pause_above"] = s.pause_above;
  out["theme"] = std::move(theme);
  out["lock_after_minutes"] = s.lock_after_minutes;
  out["screen_off_after_minutes"] = s.screen_off_after_minutes;
  out["keyboard_layout"] = s.keyboard_layout;
  out["do_not_disturb"] = s.do_not_disturb;
  return out.dump(2);
}

nlohmann::json serialize_theme(const Theme& theme) {
  return nlohmann::json{{"accent", theme.accent}, {"mode", theme.mode}};
}

// Plain json sorts its keys by name, so the order of statements has no effect here. A field added
// to Settings must be added both here and in render_settings.
nlohmann::json settings_to_value(const Settings& s) {
  nlohmann::json out = nlohmann::json::object();
  out["model"] = s.model ? nlohmann::json(*s.model) : nlohmann::json(nullptr);
  out["effort"] = s.effort ? nlohmann::json(*s.effort) : nlohmann::json(nullptr);
  out["pause_above"] = s.pause_above;
  out["theme"] = serialize_theme(s.theme);
  out["lock_after_minutes"] = s.lock_after_minutes;
  out["screen_off_after_minutes"] = s.screen_off_after_minutes;
  out["keyboard_layout"] = s.keyboard_layout;
  out["do_not_disturb"] = s.do_not_disturb;
  return out;
}

// For "fr(azerty)" the bracket is at 2 and the size is 10, so the layout is "fr" and the variant
// is the 6 characters from index 3. "us()" fails on its empty variant, and a second bracket fails
// as a character no name may hold.
bool check_keyboard_layout(std::string_view text) {
  size_t open = text.find('(');
  if (open == std::string_view::npos) return all_name_chars(text, 1, 8);
  if (!all_name_chars(text.substr(0, open), 1, 8)) return false;
  if (text.size() < open + 2 || text.back() != ')') return false;
  return all_name_chars(text.substr(open + 1, text.size() - open - 2), 1, 24);
}

// Stops at the first fault, so a record with several reports only the earliest in this order.
std::optional<std::string> settings_fault(const Settings& s) {
  if (s.effort && *s.effort != "low" && *s.effort != "medium" && *s.effort != "high") {
    return "effort must be low, medium or high";
  }
  if (s.model && !valid_model(*s.model)) {
    return "model must be a Claude model id like claude-haiku-5-5";
  }
  // Written so that NaN fails too.
  if (!(s.pause_above >= 0.0 && s.pause_above <= 1.0)) return "pause_above must be between 0 and 1";
  const std::string& accent = s.theme.accent;
  // The size is tested first, so an empty accent is never indexed; the loop then skips the "#" and
  // ends at the first character that isn't a hex digit.
  bool accent_ok = accent.size() == 7 && accent[0] == '#';
  for (size_t i = 1; accent_ok && i < accent.size(); ++i) accent_ok = is_hex(accent[i]);
  if (!accent_ok) return "accent must be a #rrggbb colour";
  const std::string& mode = s.theme.mode;
  if (mode != "light" && mode != "dark" && mode != "system") {
    return "theme mode must be light, dark or system";
  }
  // The fields are unsigned, so only the upper bound needs a test: 1440 is 24 times 60 minutes,
  // and 0 passes.
  if (s.lock_after_minutes > 1440 || s.screen_off_after_minutes > 1440) {
    return "idle times must be at most a day";
  }
  if (!check_keyboard_layout(s.keyboard_layout)) {
    return std::string(kKeyboardLayoutFault);
  }
  return std::nullopt;
}

}  // namespace wendro::daemon::core

namespace wendro::daemon::core {

base::Result<Settings> parse_settings(std::string_view text) {
  return proto::json_read::read_text<Settings>(text);
}

base::Result<Settings> settings_from_value(const nlohmann::json& value) {
  return proto::json_read::read_value<Settings>(value);
}

}  // namespace wendro::daemon::core
