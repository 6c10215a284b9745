#pragma once

#include <memory>
#include <nlohmann/json.hpp>

#include "host/app/app_window.hpp"
#include "host/app/link_channel.hpp"

namespace wendro::host::app {

/// Applies one daemon event to the window.
void handle_host_event(AppWindow& window, const nlohmann::json& event);

/// Reloads the window after its app was updated: manifest, titles, page.
void reload_app(AppWindow& window);

/// Routes what the link's reader thread passes on, on the GTK main loop, until the channel ends.
void start_host_event_loop(std::shared_ptr<LinkChannel> channel, const WeakWindow& weak);

}  // namespace wendro::host::app
