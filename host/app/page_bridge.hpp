#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "host/app/app_window.hpp"

namespace wendro::host::app {

/// Whether the host passes a page's method on to the daemon rather than refusing it.
bool is_forwarded_method(std::string_view method);

/// A size parameter: an integer raised to `min` and capped at `max`; anything that is not an
/// integer (a fraction, a text, missing, beyond the signed 64-bit range) gives `min`.
int clamp_dimension(const nlohmann::json& params, const char* key, int min, int max);

/// "window.__wendroReply && window.__wendroReply({id}, {ok}, {json});"
std::string reply_script(std::uint64_t id, bool ok, const nlohmann::json& value);

/// The error bar's text for a page error.
std::string error_bar_text(std::string_view message, bool offer_fix);

/// Handles one text posted by the page's world through `window.ipc.postMessage`.
void handle_page_message(const WeakWindow& weak, const std::string& text);

/// Handles one text posted by the test runner's own world (test mode only).
void handle_test_message(const WeakWindow& weak, const std::string& text);

void reply_to_page(AppWindow& window, std::uint64_t id, bool ok, const nlohmann::json& value);
void eval_in_page(AppWindow& window, const std::string& script);

}  // namespace wendro::host::app
