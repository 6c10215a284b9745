#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace wendro::host::app {

/// The script-message handler the page's world posts to, and the one of the test runner's
/// own world, which the page cannot reach.
inline constexpr const char* kPageHandler = "ipc";
inline constexpr const char* kTestHandler = "wendroTest";
inline constexpr const char* kTestWorld = "wendro-test";

/// `window.ipc.postMessage(text)` for the page's world.
std::string ipc_script();
/// "window.__wendroBoot = {boot};"
std::string boot_script(const nlohmann::json& boot);
/// Keeps every page error in `window.__wendroErrors` and posts the first one. In test mode it
/// posts every console error instead, and leaves the window's error events to
/// `test_error_collector_script`.
std::string error_catcher_script(bool test_mode);
/// Takes the asynchronous clipboard away from scripts: the SDK's grant is the only way in.
std::string clipboard_lockdown_script();
/// "window.__wendroTest = {spec};" (for the runner's world).
std::string test_spec_script(const std::string& spec_json);
/// Posts every error event of the window to `kTestHandler` from the runner's world, where the
/// page can neither replace what it calls nor stop it from hearing.
std::string test_error_collector_script();
/// The smoke-test runner; runs in its own world and posts to `kTestHandler`.
std::string test_runner_script();

}  // namespace wendro::host::app
