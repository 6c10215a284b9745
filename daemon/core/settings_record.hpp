#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace wendro::daemon::core {

/// Colours of apps and desktop.
struct Theme {
  std::string accent = "#6d4aff";
  std::string mode = "light";
  bool operator==(const Theme&) const = default;
};

/// The user's settings, as `settings.json` keeps them. The field order is the order of the keys
/// in the file and of the elements of the array form.
struct Settings {
  std::optional<std::string> model;   ///< none: the backend's own model
  std::optional<std::string> effort;  ///< none: the backend's own effort
  double pause_above = 0.98;
  Theme theme;
  std::uint32_t lock_after_minutes = 10;
  std::uint32_t screen_off_after_minutes = 15;
  std::string keyboard_layout = "us";
  bool do_not_disturb = false;
  bool operator==(const Settings&) const = default;
};

Theme default_theme();
Settings default_settings();

/// Reads a `Settings` from JSON text (the file): an object (unknown keys skipped, missing keys
/// defaulted, a repeated key refused) or an array of the fields in order; only white space may
/// follow. The error is the reader's fault text.
base::Result<Settings> parse_settings(std::string_view text);
/// The same rules for a value already parsed (the `settings` parameter of `settings.set`).
base::Result<Settings> settings_from_value(const nlohmann::json& value);

/// The pretty-printed text of `settings.json` (no line break after the closing brace).
std::string render_settings(const Settings& settings);
/// The settings as they are sent: the eight keys, a missing model or effort as null.
nlohmann::json settings_to_value(const Settings& settings);
/// {"accent", "mode"}: the `theme` event's payload and the `theme.get` reply.
nlohmann::json serialize_theme(const Theme& theme);

inline constexpr std::string_view kKeyboardLayoutFault =
    "keyboard layout must be an XKB layout like us, de or fr(azerty)";

/// An XKB layout name, optionally with a variant in parentheses: "us", "fr(azerty)".
bool check_keyboard_layout(std::string_view text);
/// The checks of `apply_settings`, in order; the first fault's text, or none.
std::optional<std::string> settings_fault(const Settings& settings);

}  // namespace wendro::daemon::core

#include "proto/record_reader.hpp"

template <>
struct wendro::proto::json_read::RecordTraits<wendro::daemon::core::Theme> {
  using T = wendro::daemon::core::Theme;
  static constexpr std::string_view kName = "Theme";
  static constexpr auto kFields =
      std::tuple{defaulted("accent", &T::accent), defaulted("mode", &T::mode)};
};

template <>
struct wendro::proto::json_read::RecordTraits<wendro::daemon::core::Settings> {
  using T = wendro::daemon::core::Settings;
  static constexpr std::string_view kName = "Settings";
  static constexpr auto kFields = std::tuple{
      defaulted("model", &T::model),
      defaulted("effort", &T::effort),
      defaulted("pause_above", &T::pause_above),
      defaulted("theme", &T::theme),
      defaulted("lock_after_minutes", &T::lock_after_minutes),
      defaulted("screen_off_after_minutes", &T::screen_off_after_minutes),
      defaulted("keyboard_layout", &T::keyboard_layout),
      defaulted("do_not_disturb", &T::do_not_disturb)};
};
