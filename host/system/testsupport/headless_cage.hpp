#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/child_process.hpp"
#include "base/result.hpp"

namespace wendro::host::system::testsupport {

/// cage on the headless backend, started for a test binary; WAYLAND_DISPLAY points at it.
class HeadlessCage {
 public:
  static base::Result<HeadlessCage> start();
  const std::string& display() const { return display_; }

 private:
  std::optional<base::Child> child_;
  std::string display_;
};

/// The Wayland sockets in the runtime folder `dir`, by name (lock files left out): the one that
/// is new after a compositor started is its display.
std::set<std::string> wayland_sockets(const std::string& dir);

/// Runs the main loop until `done` holds or ten seconds pass; whether it held.
bool pump_until(const std::function<bool()>& done);

/// Every label's text under `widget` (its markup stripped), in tree order.
std::vector<std::string> label_texts(GtkWidget* widget);
/// Whether a label under `widget` shows `text` in full.
bool shows(GtkWidget* widget, const std::string& text);
/// The first button under `widget` whose label is `label`.
GtkWidget* find_button(GtkWidget* widget, const std::string& label);
/// Every widget of a type under `widget`, in tree order.
std::vector<GtkWidget*> find_all(GtkWidget* widget, GType type);

/// Answers the next dialog that opens: `answer` gets it once it is shown (from the main loop),
/// fills it and responds.
void answer_next_dialog(std::function<void(GtkDialog*)> answer);

}  // namespace wendro::host::system::testsupport
