#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "host/app/app_window.hpp"

namespace wendro::host::app {

inline constexpr const char* kSignInText =
    "Sign in to Claude to improve, redesign or change apps (Settings → Creating apps)";

/// Title, subtitle, window title and icon label from the manifest and the mode.
void set_titles(AppWindow& window);
/// (Re)builds the sparkle menu and the look of its button.
void build_app_menu(AppWindow& window);
/// Asks the daemon for a change job of this app.
void request_change(AppWindow& window, const std::string& kind, const std::string& text);
void show_change_dialog(AppWindow& window);
void show_history_dialog(AppWindow& window);
void confirm_reset(AppWindow& window);
/// The preview bar's Accept and Reject.
void decide_preview(GtkWidget* button, std::uint64_t job, bool accept,
                    const std::optional<std::string>& token);
/// The error bar's buttons.
void fix_it_response(GtkInfoBar* bar, int response, const WeakWindow& weak);
void open_settings_app();
void show_message(AppWindow& window, const std::string& text);

/// The heading markup of one history entry.
std::string history_heading(const nlohmann::json& entry);

}  // namespace wendro::host::app
