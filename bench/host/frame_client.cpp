/*
 * Maps a 320 by 240 xdg-shell window on a Wayland display and times two kinds of round trip on one
 * connection: commits with a frame callback, then bare syncs. Listeners run inside the dispatching
 * calls, on the caller's thread, and report to the waiting code through the flags of a Client on
 * its stack. The order is fixed by the protocol: globals are bound first, the surface gets its
 * role and an empty commit, and a buffer is attached only after the first configure was
 * acknowledged.
 */
#include "frame_client.hpp"

#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstring>

#include "xdg-shell-client-protocol.h"

namespace bench::host {
namespace {

constexpr int kWidth = 320, kHeight = 240;

// Only differences mean anything; the monotonic clock keeps wall-clock changes out of them. 12 s
// and 345,600,000 ns give 12345.6.
double now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct Client {
  wl_display* display = nullptr;
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* wm_base = nullptr;
  bool configured = false;
  bool done = false;

  // Covers the early error returns too; the display is null when connecting failed.
  ~Client() {
    if (display) wl_display_disconnect(display);
  }
};

// Globals that match none of the three are ignored; a pointer left null tells the caller what is
// missing.
void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface,
               uint32_t) {
  auto* c = static_cast<Client*>(data);
  if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
    c->compositor = static_cast<wl_compositor*>(
        wl_registry_bind(registry, name, &wl_compositor_interface, 4));
  } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
    c->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
    c->wm_base =
        static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
  }
}
void on_global_remove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistry = {on_global, on_global_remove};

void on_ping(void*, xdg_wm_base* base, uint32_t serial) { xdg_wm_base_pong(base, serial); }
const xdg_wm_base_listener kWmBase = {on_ping};

void on_configure(void* data, xdg_surface* surface, uint32_t serial) {
  // Acknowledged before the flag is set, so the waiting code may attach a buffer at once.
  xdg_surface_ack_configure(surface, serial);
  static_cast<Client*>(data)->configured = true;
}
const xdg_surface_listener kXdgSurface = {on_configure};

void on_top_configure(void*, xdg_toplevel*, int32_t, int32_t, wl_array*) {}
void on_top_close(void*, xdg_toplevel*) {}
void on_top_bounds(void*, xdg_toplevel*, int32_t, int32_t) {}
void on_top_capabilities(void*, xdg_toplevel*, wl_array*) {}
const xdg_toplevel_listener kToplevel = {on_top_configure, on_top_close, on_top_bounds,
                                         on_top_capabilities};

// A frame callback fires once, so its proxy ends here and each frame asks for a new one.
void on_done(void* data, wl_callback* callback, uint32_t) {
  static_cast<Client*>(data)->done = true;
  wl_callback_destroy(callback);
}
const wl_callback_listener kCallback = {on_done};

wl_buffer* make_buffer(wl_shm* shm) {
  // 320 * 4 = 1280 bytes a row, 307,200 in all.
  const int stride = kWidth * 4, size = stride * kHeight;
  int fd = memfd_create("frame-bench", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, size) < 0) return nullptr;
  void* pixels = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (pixels == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  std::memset(pixels, 0x80, size);
  munmap(pixels, size);
  wl_shm_pool* pool = wl_shm_create_pool(shm, fd, size);
  wl_buffer* buffer =
      wl_shm_pool_create_buffer(pool, 0, kWidth, kHeight, stride, WL_SHM_FORMAT_XRGB8888);
  // The buffer keeps the pool's memory alive, and libwayland has duplicated the descriptor for
  // sending, so both can go now.
  wl_shm_pool_destroy(pool);
  close(fd);
  return buffer;
}

// Dispatches until `flag` is set; false when the connection failed.
bool dispatch_until(Client& c, const bool& flag) {
  // A listener changes `flag` during dispatch; if it is already set, nothing is read.
  while (!flag) {
    if (wl_display_dispatch(c.display) < 0) return false;
  }
  return true;
}

}  // namespace

std::optional<RoundTrips> time_round_trips(const std::string& display, int count,
                                           std::string& error) {
  Client c;
  c.display = wl_display_connect(display.c_str());
  if (!c.display) {
    error = "cannot connect to " + display;
    return std::nullopt;
  }
  wl_registry* registry = wl_display_get_registry(c.display);
  wl_registry_add_listener(registry, &kRegistry, &c);
  // The globals are announced before this sync is answered, so one round trip collects them.
  wl_display_roundtrip(c.display);
  if (!c.compositor || !c.shm || !c.wm_base) {
    error = "the display lacks wl_compositor, wl_shm or xdg_wm_base";
    return std::nullopt;
  }
  xdg_wm_base_add_listener(c.wm_base, &kWmBase, &c);
  wl_surface* surface = wl_compositor_create_surface(c.compositor);
  xdg_surface* xdg = xdg_wm_base_get_xdg_surface(c.wm_base, surface);
  xdg_surface_add_listener(xdg, &kXdgSurface, &c);
  xdg_toplevel* toplevel = xdg_surface_get_toplevel(xdg);
  xdg_toplevel_add_listener(toplevel, &kToplevel, &c);
  xdg_toplevel_set_title(toplevel, "frame bench");
  wl_surface_commit(surface);
  if (!dispatch_until(c, c.configured)) {
    error = "the window was never configured";
    return std::nullopt;
  }
  wl_buffer* buffer = make_buffer(c.shm);
  if (!buffer) {
    error = "cannot make a buffer";
    return std::nullopt;
  }

  RoundTrips trips;
  // The first frames map the window; they are not counted.
  for (int i = -3; i < count; ++i) {
    // Cleared before the commit, or the previous frame's answer would end the wait. A count of 200
    // makes 203 commits and 200 samples.
    c.done = false;
    // The request takes effect with the next commit, so it must precede it.
    wl_callback* frame = wl_surface_frame(surface);
    wl_callback_add_listener(frame, &kCallback, &c);
    wl_surface_attach(surface, buffer, 0, 0);
    wl_surface_damage(surface, 0, 0, kWidth, kHeight);
    double start = now_ms();
    wl_surface_commit(surface);
    wl_display_flush(c.display);
    if (!dispatch_until(c, c.done)) {
      error = "the connection failed during a frame";
      return std::nullopt;
    }
    if (i >= 0) trips.frame_ms.push_back(now_ms() - start);
  }
  for (int i = 0; i < count; ++i) {
    double start = now_ms();
    if (wl_display_roundtrip(c.display) < 0) {
      error = "the connection failed during a sync";
      return std::nullopt;
    }
    trips.sync_ms.push_back(now_ms() - start);
  }
  // The protocol wants role objects destroyed before the surface they belong to.
  xdg_toplevel_destroy(toplevel);
  xdg_surface_destroy(xdg);
  wl_surface_destroy(surface);
  wl_buffer_destroy(buffer);
  wl_display_roundtrip(c.display);
  return trips;
}

}  // namespace bench::host
