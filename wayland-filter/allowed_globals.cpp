#include "wayland-filter/allowed_globals.hpp"

#include <algorithm>
#include <iterator>

namespace wendro::wayland_filter {
namespace {

constexpr std::string_view kAllowed[] = {
    // Surfaces and buffers.
    "wl_compositor",
    "wl_subcompositor",
    "wl_shm",
    "zwp_linux_dmabuf_v1",
    "wl_drm",  // Mesa's EGL on compositors that still announce it
    "wp_viewporter",
    "wp_presentation",
    // Windows.
    "xdg_wm_base",
    "zxdg_decoration_manager_v1",
    "org_kde_kwin_server_decoration_manager",
    "xdg_activation_v1",
    // A dialog set above its parent window by handle (GTK's file chooser portal).
    "zxdg_exporter_v1",
    "zxdg_exporter_v2",
    "zxdg_importer_v1",
    "zxdg_importer_v2",
    // Input to the client's own surfaces.
    "wl_seat",
    "zwp_text_input_manager_v3",
    "zwp_pointer_constraints_v1",
    "zwp_pointer_gestures_v1",
    "zwp_relative_pointer_manager_v1",
    "zwp_tablet_manager_v2",
    "zwp_idle_inhibit_manager_v1",
    // Data the user copies, drags or selects: the compositor hands it only to the focused client.
    "wl_data_device_manager",
    "zwp_primary_selection_device_manager_v1",
    "gtk_primary_selection_device_manager",
    // Outputs, as a window sees them.
    "wl_output",
    "zxdg_output_manager_v1",
};

}  // namespace

bool global_allowed(std::string_view interface) {
  return std::find(std::begin(kAllowed), std::end(kAllowed), interface) != std::end(kAllowed);
}

}  // namespace wendro::wayland_filter
