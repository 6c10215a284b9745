#pragma once

// The windows of other programs, learned from the compositor's foreign-toplevel protocol on a
// Wayland connection of the shell's own, read from the main loop.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "shell/shell_state.hpp"

struct wl_display;
struct wl_event_queue;
struct wl_registry;
struct wl_seat;
struct zwlr_foreign_toplevel_manager_v1;
struct zwlr_foreign_toplevel_handle_v1;

namespace wendro::shell {

struct ToplevelEntry {
  Toplevel window;
  zwlr_foreign_toplevel_handle_v1* handle = nullptr;
  bool done = false;  ///< shown only after its first `done`
};

class WindowList {
 public:
  /// Connects, binds the manager and the seat, and learns the windows that exist already.
  /// `on_change` gets every new snapshot on the main loop.
  static base::Result<std::shared_ptr<WindowList>> connect(
      std::function<void(const std::vector<Toplevel>&)> on_change);
  ~WindowList();
  WindowList(const WindowList&) = delete;
  WindowList& operator=(const WindowList&) = delete;

  /// The windows that sent their first `done`, in ascending id.
  std::vector<Toplevel> snapshot() const;
  /// Minimizes the active, visible window; otherwise restores and activates it.
  void click(std::uint32_t id);
  /// Asks every listed window to close; the number asked.
  std::size_t close_all();

  // Protocol callbacks (public for the C listener tables).
  void on_global(wl_registry* registry, std::uint32_t name, const char* interface,
                 std::uint32_t version);
  void on_toplevel(zwlr_foreign_toplevel_handle_v1* handle);
  void on_finished();
  ToplevelEntry* entry(zwlr_foreign_toplevel_handle_v1* handle);
  void on_done(zwlr_foreign_toplevel_handle_v1* handle);
  void on_closed(zwlr_foreign_toplevel_handle_v1* handle);

 private:
  WindowList() = default;
  base::Status roundtrip();
  /// Reads and dispatches what the socket holds; false when the watch must end.
  bool dispatch();
  void flush();
  static int on_readable(int fd, unsigned condition, void* data);

  wl_display* display_ = nullptr;
  wl_event_queue* queue_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  zwlr_foreign_toplevel_manager_v1* manager_ = nullptr;
  std::map<std::uint32_t, ToplevelEntry> entries_;
  bool changed_ = false;
  unsigned watch_ = 0;
  std::function<void(const std::vector<Toplevel>&)> on_change_;
};

}  // namespace wendro::shell
