/*
 * Starts a headless Wayland compositor for GTK tests and gives those tests ways to drive and
 * inspect real windows. Starting it points the process's own environment at the new display, so it
 * has to happen before GTK opens one. The label, button and type searches share one recursive walk
 * over the widget tree. Waiting and dialog answering rely on the default main context: a test
 * pumps it, and the dialog timer fires from inside that pumping.
 */
#include "host/system/testsupport/headless_cage.hpp"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

namespace wendro::host::system::testsupport {
namespace {

// Visits the parent before its children, which gives the searches their tree order. A window's
// title bar is not among the children GTK lists for it, so it is walked separately and comes after
// the window's content; without that step, header bar buttons would never be found.
void walk(GtkWidget* widget, const std::function<void(GtkWidget*)>& visit) {
  visit(widget);
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child; child = child->next) walk(GTK_WIDGET(child->data), visit);
    // The list belongs to the caller but the widgets in it do not, so only the list is freed.
    g_list_free(children);
  }
  if (GTK_IS_WINDOW(widget)) {
    if (GtkWidget* title = gtk_window_get_titlebar(GTK_WINDOW(widget))) walk(title, visit);
  }
}

}  // namespace

std::set<std::string> wayland_sockets(const std::string& dir) {
  std::set<std::string> names;
  std::error_code error;
  // The error code overloads keep a missing or unreadable folder from throwing; the result is then
  // just the names gathered so far, possibly none.
  for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end;
       it.increment(error)) {
    std::string name = it->path().filename().string();
    if (name.starts_with("wayland-") && !name.ends_with(".lock")) names.insert(name);
  }
  return names;
}

base::Result<HeadlessCage> HeadlessCage::start() {
  const char* runtime = ::getenv("XDG_RUNTIME_DIR");
  if (!runtime) return base::Error("XDG_RUNTIME_DIR is not set");
  // Must be taken before the spawn: the new display is recognised only as a name absent from this
  // set.
  auto before = wayland_sockets(runtime);
  base::ChildSpec spec;
  // cage runs for as long as its client does, so the sleep both keeps it alive and limits it to
  // ten minutes.
  spec.argv = {"cage", "--", "sleep", "600"};
  spec.env_overrides = {"WLR_BACKENDS=headless", "WLR_RENDERER=pixman",
                        "WLR_LIBINPUT_NO_DEVICES=1"};
  spec.own_process_group = true;
  spec.out = base::Stdio::kNull;
  spec.err = base::Stdio::kNull;
  WENDRO_TRY_ASSIGN(base::Child child, base::Child::spawn(spec));
  HeadlessCage cage;
  cage.child_.emplace(std::move(child));
  // 200 rounds with 50 ms pauses give the compositor about ten seconds to create its socket.
  for (int i = 0; i < 200; ++i) {
    for (const auto& name : wayland_sockets(runtime)) {
      if (!before.count(name)) {
        cage.display_ = name;
        ::setenv("WAYLAND_DISPLAY", name.c_str(), 1);
        ::setenv("GDK_BACKEND", "wayland", 1);
        return cage;
      }
    }
    // Checked after the socket scan, so an early exit is reported at once instead of after the
    // full wait.
    if (cage.child_->try_wait()) return base::Error("cage ended at start-up");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return base::Error("cage's socket did not appear");
}

bool pump_until(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The condition is tested before the deadline, so one that already holds succeeds without
  // running the loop.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The iteration does not block; the short sleep applies only when nothing was dispatched,
    // which avoids a busy loop while still noticing the deadline.
    if (!g_main_context_iteration(nullptr, FALSE)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return true;
}

std::vector<std::string> label_texts(GtkWidget* widget) {
  std::vector<std::string> texts;
  walk(widget, [&](GtkWidget* w) {
    if (GTK_IS_LABEL(w)) texts.emplace_back(gtk_label_get_text(GTK_LABEL(w)));
  });
  return texts;
}

bool shows(GtkWidget* widget, const std::string& text) {
  for (const auto& label : label_texts(widget)) {
    if (label == text) return true;
  }
  return false;
}

GtkWidget* find_button(GtkWidget* widget, const std::string& label) {
  GtkWidget* found = nullptr;
  walk(widget, [&](GtkWidget* w) {
    // The walk can't be stopped early, so the check on `found` is what keeps the first match. A
    // button without a text label returns null and is passed over.
    if (!found && GTK_IS_BUTTON(w)) {
      const char* text = gtk_button_get_label(GTK_BUTTON(w));
      if (text && label == text) found = w;
    }
  });
  return found;
}

std::vector<GtkWidget*> find_all(GtkWidget* widget, GType type) {
  std::vector<GtkWidget*> found;
  walk(widget, [&](GtkWidget* w) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(w, type)) found.push_back(w);
  });
  return found;
}

void answer_next_dialog(std::function<void(GtkDialog*)> answer) {
  // The callback has to outlive this call, so it lives on the heap and belongs to the timer, which
  // deletes it after the one answer.
  auto* pending = new std::function<void(GtkDialog*)>(std::move(answer));
  g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        auto* reply = static_cast<std::function<void(GtkDialog*)>*>(data);
        GList* toplevels = gtk_window_list_toplevels();
        GtkDialog* dialog = nullptr;
        for (GList* w = toplevels; w; w = w->next) {
          // A dialog that exists but is not mapped yet is left for a later 20 ms tick.
          if (GTK_IS_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data))) {
            dialog = GTK_DIALOG(w->data);
          }
        }
        g_list_free(toplevels);
        if (!dialog) return G_SOURCE_CONTINUE;
        (*reply)(dialog);
        delete reply;
        return G_SOURCE_REMOVE;
      },
      pending);
}

}  // namespace wendro::host::system::testsupport
