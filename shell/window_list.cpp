/*
 * Keeps a map of the compositor's toplevel windows up to date from Wayland events and turns clicks
 * into requests on them. `connect` binds the globals and runs two roundtrips before a GLib watch
 * takes over; from then on `on_readable` calls `dispatch`, whose listeners change `entries_` and
 * raise `changed_`. One snapshot then goes to `on_change_` for the whole batch. The objects live
 * on a private event queue, so only calls that dispatch that queue run the listeners.
 */
#include "shell/window_list.hpp"

#include <glib-unix.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/log.hpp"
#include "wlr-foreign-toplevel-management-unstable-v1-client.h"

namespace wendro::shell {
namespace {

// The listeners get back the pointer given when they were added, which is the `WindowList` itself
// in every case here.
WindowList* list_of(void* data) { return static_cast<WindowList*>(data); }

const wl_registry_listener kRegistryListener = {
    [](void* data, wl_registry* registry, std::uint32_t name, const char* interface,
       std::uint32_t version) { list_of(data)->on_global(registry, name, interface, version); },
    [](void*, wl_registry*, std::uint32_t) {},
};

// The slots are matched by position to the protocol's events, so their order must not change.
// Events of no interest still need an empty function, because libwayland aborts on a null slot.
const zwlr_foreign_toplevel_handle_v1_listener kHandleListener = {
    // title
    [](void* data, zwlr_foreign_toplevel_handle_v1* handle, const char* title) {
      if (auto* e = list_of(data)->entry(handle)) e->window.title = title ? title : "";
    },
    // app_id
    [](void* data, zwlr_foreign_toplevel_handle_v1* handle, const char* app_id) {
      if (auto* e = list_of(data)->entry(handle)) e->window.app_id = app_id ? app_id : "";
    },
    // output_enter, output_leave
    [](void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {},
    [](void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {},
    // state
    [](void* data, zwlr_foreign_toplevel_handle_v1* handle, wl_array* states) {
      auto* e = list_of(data)->entry(handle);
      if (!e) return;
      // Each state event carries the full set, not a change, so the flags start from false. A
      // window that was maximized and activated and now sends only activated thereby loses
      // maximized.
      e->window.maximized = e->window.minimized = e->window.activated = false;
      const auto* values = static_cast<const std::uint32_t*>(states->data);
      // `size` is in bytes: 8 bytes hold two states.
      for (std::size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i) {
        if (values[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MAXIMIZED) e->window.maximized = true;
        if (values[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MINIMIZED) e->window.minimized = true;
        if (values[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) e->window.activated = true;
      }
    },
    // done
    [](void* data, zwlr_foreign_toplevel_handle_v1* handle) { list_of(data)->on_done(handle); },
    // closed
    [](void* data, zwlr_foreign_toplevel_handle_v1* handle) { list_of(data)->on_closed(handle); },
    // parent
    [](void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {},
};

const zwlr_foreign_toplevel_manager_v1_listener kManagerListener = {
    [](void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle) {
      list_of(data)->on_toplevel(handle);
    },
    [](void* data, zwlr_foreign_toplevel_manager_v1*) { list_of(data)->on_finished(); },
};

// Generated protocol types are opaque `wl_proxy` objects, which makes the cast valid. The number
// is both the map key and the window id that `click` takes.
std::uint32_t id_of(zwlr_foreign_toplevel_handle_v1* handle) {
  return wl_proxy_get_id(reinterpret_cast<wl_proxy*>(handle));
}

}  // namespace

// An early return drops the only `shared_ptr`, and the destructor then frees whatever was set up
// so far.
base::Result<std::shared_ptr<WindowList>> WindowList::connect(
    std::function<void(const std::vector<Toplevel>&)> on_change) {
  std::shared_ptr<WindowList> list(new WindowList());
  list->on_change_ = std::move(on_change);
  list->display_ = wl_display_connect(nullptr);
  if (!list->display_) {
    // `strerror(0)` would report success, so an unset errno becomes ENOENT.
    return base::Error(std::strerror(errno ? errno : ENOENT))
        .context("connecting to the Wayland compositor");
  }
  list->queue_ = wl_display_create_queue(list->display_);
  // The registry is made through a wrapper already assigned to the private queue, so none of its
  // events can land on the default queue. Objects created from the registry inherit that queue.
  wl_display* wrapped = static_cast<wl_display*>(wl_proxy_create_wrapper(list->display_));
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapped), list->queue_);
  list->registry_ = wl_display_get_registry(wrapped);
  wl_proxy_wrapper_destroy(wrapped);
  wl_registry_add_listener(list->registry_, &kRegistryListener, list.get());
  // The first roundtrip delivers the globals, and `on_global` binds the manager meanwhile. The
  // second one below brings the windows that already exist, with their details.
  WENDRO_TRY(list->roundtrip());
  if (!list->manager_) {
    return base::Error("the compositor does not offer zwlr_foreign_toplevel_manager_v1");
  }
  WENDRO_TRY(list->roundtrip());
  // Windows learned so far do not trigger `on_change_`; the caller reads them with `snapshot`.
  list->changed_ = false;
  // GLib holds a plain pointer that does not keep the list alive, so the destructor has to remove
  // the watch.
  list->watch_ = g_unix_fd_add(wl_display_get_fd(list->display_),
                               GIOCondition(G_IO_IN | G_IO_ERR | G_IO_HUP),
                               reinterpret_cast<GUnixFDSourceFunc>(&WindowList::on_readable),
                               list.get());
  return list;
}

// Runs from dependents to owners: the watch first so no callback fires, then the proxies, then the
// queue they are attached to, and the connection last.
WindowList::~WindowList() {
  if (watch_) g_source_remove(watch_);
  for (auto& [id, e] : entries_) zwlr_foreign_toplevel_handle_v1_destroy(e.handle);
  if (manager_) zwlr_foreign_toplevel_manager_v1_destroy(manager_);
  if (seat_) wl_seat_destroy(seat_);
  if (registry_) wl_registry_destroy(registry_);
  if (queue_) wl_event_queue_destroy(queue_);
  if (display_) wl_display_disconnect(display_);
}

base::Status WindowList::roundtrip() {
  if (wl_display_roundtrip_queue(display_, queue_) < 0) {
    return base::Error(std::strerror(errno)).context("Wayland roundtrip");
  }
  return {};
}

void WindowList::on_global(wl_registry* registry, std::uint32_t name, const char* interface,
                           std::uint32_t version) {
  if (std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) == 0 && !manager_) {
    // Binds at most version 3, the newest one `kHandleListener` has slots for, and never above
    // what the compositor offers. An offer of 2 binds 2.
    manager_ = static_cast<zwlr_foreign_toplevel_manager_v1*>(wl_registry_bind(
        registry, name, &zwlr_foreign_toplevel_manager_v1_interface, std::min(version, 3u)));
    zwlr_foreign_toplevel_manager_v1_add_listener(manager_, &kManagerListener, this);
  } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !seat_) {
    seat_ = static_cast<wl_seat*>(
        wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 7u)));
  }
}

// The listener is added while the announcing event is being handled, before the handle's own
// events are dispatched. The entry stays out of snapshots until `on_done`.
void WindowList::on_toplevel(zwlr_foreign_toplevel_handle_v1* handle) {
  zwlr_foreign_toplevel_handle_v1_add_listener(handle, &kHandleListener, this);
  const std::uint32_t id = id_of(handle);
  ToplevelEntry blank;
  blank.window.id = id;
  blank.handle = handle;
  entries_[id] = blank;
}

void WindowList::on_finished() {
  base::log_line("window list: compositor finished the toplevel manager");
  zwlr_foreign_toplevel_manager_v1_destroy(manager_);
  // Keeps the destructor from destroying the manager a second time. The entries stay.
  manager_ = nullptr;
}

// The pointer leads into the map and holds until that entry is erased; null for an unknown handle.
ToplevelEntry* WindowList::entry(zwlr_foreign_toplevel_handle_v1* handle) {
  auto found = entries_.find(id_of(handle));
  return found == entries_.end() ? nullptr : &found->second;
}

// Title, app id and state events do not raise `changed_` themselves; `done` closes such a group
// and reports it once.
void WindowList::on_done(zwlr_foreign_toplevel_handle_v1* handle) {
  if (auto* e = entry(handle)) {
    e->done = true;
    changed_ = true;
  }
}

void WindowList::on_closed(zwlr_foreign_toplevel_handle_v1* handle) {
  // The id is read from the handle, so this must come before the handle is destroyed.
  if (entries_.erase(id_of(handle)) > 0) changed_ = true;
  zwlr_foreign_toplevel_handle_v1_destroy(handle);
}

std::vector<Toplevel> WindowList::snapshot() const {
  std::vector<Toplevel> windows;
  for (const auto& [id, e] : entries_) {
    if (e.done) windows.push_back(e.window);
  }
  return windows;
}

void WindowList::flush() {
  // Requests wait in a client-side buffer until flushed. EAGAIN means the socket is full for now;
  // the rest stays buffered and `dispatch` flushes again.
  if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
    base::log_line(std::string("window list: flush failed: ") + std::strerror(errno));
  }
}

void WindowList::click(std::uint32_t id) {
  auto found = entries_.find(id);
  if (found == entries_.end()) return;
  const ToplevelEntry& e = found->second;
  // A window can be flagged both activated and minimized; it then counts as hidden and is
  // restored.
  if (e.window.activated && !e.window.minimized) {
    zwlr_foreign_toplevel_handle_v1_set_minimized(e.handle);
  } else {
    if (e.window.minimized) zwlr_foreign_toplevel_handle_v1_unset_minimized(e.handle);
    // The protocol's activate request needs a seat, so without one a click can only restore the
    // window.
    if (seat_) zwlr_foreign_toplevel_handle_v1_activate(e.handle, seat_);
  }
  flush();
}

// Only asks: entries leave the map when the compositor reports them closed, so the number says
// nothing about how many really close.
std::size_t WindowList::close_all() {
  std::size_t asked = 0;
  for (auto& [id, e] : entries_) {
    if (!e.done) continue;
    zwlr_foreign_toplevel_handle_v1_close(e.handle);
    ++asked;
  }
  flush();
  return asked;
}

bool WindowList::dispatch() {
  // Preparing a read fails while events are still queued, so those are dispatched first. Once it
  // succeeds, the read below must follow, because it ends the announced read.
  while (wl_display_prepare_read_queue(display_, queue_) != 0) {
    if (wl_display_dispatch_queue_pending(display_, queue_) < 0) return false;
  }
  if (wl_display_read_events(display_) < 0 && errno != EAGAIN) return false;
  // Reading only sorts events into their queues; the listeners run here.
  if (wl_display_dispatch_queue_pending(display_, queue_) < 0) return false;
  if (wl_display_flush(display_) < 0 && errno != EAGAIN) return false;
  return true;
}

int WindowList::on_readable(int, unsigned condition, void* data) {
  auto* list = static_cast<WindowList*>(data);
  if (condition & (G_IO_ERR | G_IO_HUP)) {
    base::log_line("window list: Wayland connection closed");
    // Returning G_SOURCE_REMOVE destroys the source, so the id is cleared lest the destructor
    // remove it again. No more snapshots come after this.
    list->watch_ = 0;
    return G_SOURCE_REMOVE;
  }
  if (!list->dispatch()) {
    base::log_line(std::string("window list: ") + std::strerror(errno));
    list->watch_ = 0;
    return G_SOURCE_REMOVE;
  }
  if (list->changed_) {
    // Cleared before the callback, so that a change noted during it is kept for the next round.
    list->changed_ = false;
    if (list->on_change_) list->on_change_(list->snapshot());
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace wendro::shell
