#pragma once

#include <nlohmann/json.hpp>
#include <optional>

#include "host/app/host_messages.hpp"
#include "proto/manifest.hpp"

namespace wendro::host::app {

/// What the page finds in `window.__wendroBoot`: `app` (id, name, version, icon or null),
/// `intent` (or null), `connected` and `sdk` 1; keys sorted at every level.
nlohmann::json boot_object(const proto::Manifest& manifest, const std::optional<Intent>& intent,
                           bool connected);

/// The hello reply's flags, with the defaults of a window that is not connected.
struct HelloFlags {
  bool builtin = true;
  bool clipboard = false;
  bool model_ready = true;
};
HelloFlags hello_flags(const nlohmann::json& hello_result);

}  // namespace wendro::host::app
