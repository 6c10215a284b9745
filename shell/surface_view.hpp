#pragma once

// The GTK side of a surface: its layer-shell placement and its web view, which serves the
// surface's files under `wendro://shell/` and hands page messages to the dispatcher.

#include <string>

#include "base/result.hpp"
#include "shell/shell_state.hpp"

namespace wendro::shell {

/// The script every page gets before its own: the surface's name and the error reporter.
std::string injected_script(const std::string& surface_name);

/// A new surface record: page "{name}.html", no web view, created now.
std::shared_ptr<Surface> create_surface(const ShellState& state, std::string name,
                                        std::optional<PartDescriptor> descriptor,
                                        GtkWidget* window, std::string root);

/// A top-level window placed as the surface `name` sits (`manifest` gives the part's size
/// hints).
GtkWidget* create_layer_window(const std::string& name, const proto::Manifest* manifest);

/// Builds the surface's web view inside `container` and starts loading its page; a part
/// surface gets its start watchdog. Fails with "creating the {name} webview".
base::Status create_surface_webview(const StatePtr& state, Surface& surface,
                                    GtkWidget* container);

/// Starts a new load of the surface's page: not ready, created now, one more load, and for a
/// part its start watchdog.
void begin_page_load(const StatePtr& state, Surface& surface);

/// Runs "window.shell && window.shell.receive({...});" in the surface's web view.
void push_to_page(Surface& surface, const nlohmann::json& message);

}  // namespace wendro::shell
