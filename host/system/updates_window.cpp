/*
 * Shows the waiting package updates and runs the check and install verbs through the root helper.
 * A click disables both buttons and starts the helper, whose messages arrive on the main loop:
 * lines go to the details log and the exit code ends the run. Finishing then rereads the package
 * list and rebuilds the rows, summary and buttons from it. Callbacks hold the shared window state
 * weakly, so whoever called the builder decides how long it lives.
 */
#include "host/system/updates_window.hpp"

#include <sys/stat.h>

#include "host/system/root_helper_client.hpp"
#include "host/system/system_windows.hpp"
#include "host/system/updates_model.hpp"
#include "host/system/window_frame.hpp"
#include "proto/upgradable.hpp"

namespace wendro::host::system {
namespace {

using WeakUpdates = std::weak_ptr<UpdatesWindowState>;

// Each button carries its own heap-allocated verb and weak state pointer, deleted by the closure's
// destroy notifier when the handler goes away. A click after the state is gone does nothing.
void connect_verb(GtkWidget* button, const UpdatesWindowPtr& state, const char* verb) {
  struct Data {
    WeakUpdates state;
    std::string verb;
  };
  g_signal_connect_data(
      button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer d) {
        auto* data = static_cast<Data*>(d);
        if (auto self = data->state.lock()) run_update_action(self, data->verb);
      }),
      new Data{state, verb}, [](gpointer d, GClosure*) { delete static_cast<Data*>(d); },
      GConnectFlags(0));
}

GtkWidget* package_row(const proto::UpgradablePackage& package) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
  g_object_set(box, "margin-top", 4, "margin-bottom", 4, nullptr);
  GtkWidget* name = gtk_label_new(package.name.c_str());
  gtk_label_set_xalign(GTK_LABEL(name), 0);
  // The name takes the spare width, while the versions keep to the right edge.
  gtk_box_pack_start(GTK_BOX(box), name, TRUE, TRUE, 6);
  GtkWidget* versions = gtk_label_new((package.from + " → " + package.version).c_str());
  gtk_style_context_add_class(gtk_widget_get_style_context(versions), "dim-label");
  // Cutting in the middle keeps the start of the old version and the end of the new one visible
  // when the pair exceeds 36 characters.
  gtk_label_set_ellipsize(GTK_LABEL(versions), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_max_width_chars(GTK_LABEL(versions), 36);
  gtk_box_pack_end(GTK_BOX(box), versions, FALSE, FALSE, 6);
  return box;
}

}  // namespace

// Rebuilds everything that depends on the package list, so the rows, the count in the summary and
// the install button agree with each other. It needs the list, summary and install button to exist
// already. The note goes into the summary as markup.
void refresh_updates(const UpdatesWindowPtr& state, const std::optional<std::string>& note) {
  auto packages = proto::list_upgradable_packages();
  GList* rows = gtk_container_get_children(GTK_CONTAINER(state->packages));
  // The children list is a copy, so destroying rows while stepping through it is fine; only the
  // list itself is freed afterwards.
  for (GList* row = rows; row; row = row->next) gtk_widget_destroy(GTK_WIDGET(row->data));
  g_list_free(rows);
  for (const auto& package : packages) {
    gtk_container_add(GTK_CONTAINER(state->packages), package_row(package));
  }
  // New widgets start hidden, so rows added after the window is on screen need this to appear.
  gtk_widget_show_all(state->packages);
  struct stat info {};
  // Only the file's existence counts; its content is not read.
  bool restart = ::stat(state->paths.reboot_required.c_str(), &info) == 0;
  gtk_label_set_markup(
      GTK_LABEL(state->summary),
      updates_summary_markup(packages.size(), last_checked_text(state->paths.apt_lists), note,
                             restart)
          .c_str());
  // This is also what enables the button again after a run, and only if something is left to
  // install.
  gtk_widget_set_sensitive(state->install_button, !packages.empty());
  gtk_button_set_label(GTK_BUTTON(state->install_button),
                       install_button_label(packages.size()).c_str());
}

// Starts one run of the helper and returns without waiting for it. Both buttons stay disabled
// meanwhile so that a second click can't start an overlapping run; finish_update_action ends that
// state.
void run_update_action(const UpdatesWindowPtr& state, const std::string& verb) {
  gtk_widget_set_sensitive(state->check_button, FALSE);
  gtk_widget_set_sensitive(state->install_button, FALSE);
  gtk_spinner_start(GTK_SPINNER(state->spinner));
  // Without this, a failure note could be drawn from an earlier run's lines. The details log is
  // not cleared and so keeps growing across runs.
  state->output.clear();
  gtk_label_set_markup(GTK_LABEL(state->summary), update_running_markup(verb).c_str());
  auto stream = run_root_helper({verb});
  if (!stream) {
    // A failed start takes the same finishing path as a failed run, which restores the buttons and
    // shows the reason. The last cause is preferred, with the general message used when there is
    // none.
    auto causes = stream.error().causes();
    finish_update_action(
        state, -1,
        "couldn't run pkexec: " + (causes.empty() ? stream.error().message() : causes.back()),
        verb);
    return;
  }
  // The callback may run after the window's state has been released; a weak pointer lets it notice
  // and stop instead of keeping the state alive.
  WeakUpdates weak = state;
  MessageStream::consume_on_main_loop(
      *stream, [weak, verb](const std::optional<RootHelperMessage>& message) {
        auto self = weak.lock();
        if (!self || !message) return false;
        if (auto* line = std::get_if<HelperLine>(&*message)) {
          append_log_line(GTK_TEXT_VIEW(self->details), line->text);
          // The newline is put back so that the collected text can be split into lines again for
          // the failure note.
          self->output += line->text + "\n";
          return true;
        }
        std::string output = self->output;
        // A message that isn't a line is taken to be the exit, the last one of a run; returning
        // false ends the reading.
        finish_update_action(self, std::get<HelperExit>(*message).code, output, verb);
        return false;
      });
}

void finish_update_action(const UpdatesWindowPtr& state, int code, const std::string& output,
                          const std::string& verb) {
  gtk_spinner_stop(GTK_SPINNER(state->spinner));
  gtk_widget_set_sensitive(state->check_button, TRUE);
  // The list is reread after failures too, since a run that stopped midway may still have changed
  // it. For code 0 and "apt-upgrade" the summary then includes "Updates installed."
  refresh_updates(state, update_finish_note(code, output, verb));
  gtk_window_present(GTK_WINDOW(state->window));
}

UpdatesWindowPtr build_updates_window(const SystemPaths& paths) {
  auto state = std::make_shared<UpdatesWindowState>();
  state->paths = paths;
  state->window = system_window("Software Updates", "⬆️", 560, 500);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
  g_object_set(box, "margin-top", 14, "margin-bottom", 14, "margin-start", 18, "margin-end", 18,
               nullptr);
  state->summary = gtk_label_new(nullptr);
  gtk_label_set_xalign(GTK_LABEL(state->summary), 0);
  gtk_label_set_line_wrap(GTK_LABEL(state->summary), TRUE);
  gtk_box_pack_start(GTK_BOX(box), state->summary, FALSE, FALSE, 0);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scroller), 160);
  state->packages = gtk_list_box_new();
  gtk_list_box_set_selection_mode(GTK_LIST_BOX(state->packages), GTK_SELECTION_NONE);
  gtk_container_add(GTK_CONTAINER(scroller), state->packages);
  gtk_box_pack_start(GTK_BOX(box), scroller, TRUE, TRUE, 0);
  GtkWidget* expander = gtk_expander_new("Details");
  GtkWidget* log_scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(log_scroller), 120);
  state->details = log_view();
  gtk_container_add(GTK_CONTAINER(log_scroller), state->details);
  gtk_container_add(GTK_CONTAINER(expander), log_scroller);
  gtk_box_pack_start(GTK_BOX(box), expander, FALSE, FALSE, 0);
  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_halign(buttons, GTK_ALIGN_END);
  state->spinner = gtk_spinner_new();
  state->check_button = gtk_button_new_with_label("Check now");
  state->install_button = gtk_button_new_with_label("Install updates");
  gtk_style_context_add_class(gtk_widget_get_style_context(state->install_button),
                              "suggested-action");
  gtk_box_pack_start(GTK_BOX(buttons), state->spinner, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(buttons), state->check_button, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(buttons), state->install_button, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), buttons, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(state->window), box);
  // Has to follow the creation of the widgets it fills. It gives the summary its first text and
  // replaces the install button's initial label and sensitivity.
  refresh_updates(state, std::nullopt);
  // These verbs must match the ones updates_model compares against; there, anything but
  // "apt-update" is worded as an install.
  connect_verb(state->check_button, state, "apt-update");
  connect_verb(state->install_button, state, "apt-upgrade");
  gtk_widget_show_all(state->window);
  return state;
}

base::Status updates_window(const SystemPaths& paths) {
  WENDRO_TRY(start_system_window("wendro.updates", "Software Updates"));
  // This local is the lasting owner of the state. It must stay in scope while the main loop runs,
  // or the buttons' weak pointers would no longer lock and clicks would be ignored.
  auto state = build_updates_window(paths);
  gtk_main();
  return {};
}

}  // namespace wendro::host::system
