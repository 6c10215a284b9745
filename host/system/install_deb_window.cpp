/*
 * Shows what a Debian package says about itself and installs it through the root helper when the
 * user agrees. The file is copied first, dpkg-deb reads the copy's control fields, and those fill
 * the window; clicking Install then hands the same copy to the helper, whose lines stream into the
 * log until its exit code decides the final status. The widgets, copy and log sit in one shared
 * state, which the entry point keeps alive while the main loop runs. The Install click and the
 * message callback hold weak references to it.
 */
#include "host/system/install_deb_window.hpp"

#include <filesystem>

#include "accounts/text.hpp"
#include "base/child_process.hpp"
#include "host/system/markup.hpp"
#include "host/system/root_helper_client.hpp"
#include "host/system/system_windows.hpp"
#include "host/system/window_frame.hpp"

namespace wendro::host::system {
namespace {

using WeakDeb = std::weak_ptr<DebInstallState>;

GtkWidget* dim_label(const std::string& text) {
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_style_context_add_class(gtk_widget_get_style_context(label), "dim-label");
  return label;
}

void close_window(GtkButton*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

// Keeps the visible details and state->log in step; the log is what finish_deb_install later
// passes on to word the outcome.
void append_install_log(const DebInstallPtr& state, const std::string& line) {
  append_log_line(GTK_TEXT_VIEW(state->details), line);
  state->log += line + "\n";
}

// Expects state->package and state->window to be set already. It fills in the status, details,
// spinner and button pointers, so run_deb_install and finish_deb_install may be used on a state
// only after this has run.
void build_package_view(const DebInstallPtr& state, GtkWidget* box,
                        const std::vector<ControlField>& fields) {
  std::string version = find_field(fields, "Version").value_or("?");
  std::string description = find_field(fields, "Description").value_or("");
  GtkWidget* title = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(title),
                       ("<span size='x-large' weight='bold'>" + escape_markup(state->package) +
                        "</span>  <span alpha='60%'>" + escape_markup(version) + "</span>")
                           .c_str());
  gtk_label_set_xalign(GTK_LABEL(title), 0);
  gtk_box_pack_start(GTK_BOX(box), title, FALSE, FALSE, 0);
  // The first line of the description is the synopsis and the rest is the long text. Without a
  // newline, find gives npos and substr(0, npos) keeps the whole string, so a one-line description
  // works unchanged.
  auto newline = description.find('\n');
  GtkWidget* synopsis = gtk_label_new(description.substr(0, newline).c_str());
  gtk_label_set_xalign(GTK_LABEL(synopsis), 0);
  gtk_label_set_line_wrap(GTK_LABEL(synopsis), TRUE);
  gtk_box_pack_start(GTK_BOX(box), synopsis, FALSE, FALSE, 0);
  if (newline != std::string::npos) {
    std::string rest(accounts::trim_unicode(std::string_view(description).substr(newline + 1)));
    if (!rest.empty()) {
      GtkWidget* longer = dim_label(rest);
      gtk_label_set_lines(GTK_LABEL(longer), 4);
      gtk_label_set_ellipsize(GTK_LABEL(longer), PANGO_ELLIPSIZE_END);
      gtk_box_pack_start(GTK_BOX(box), longer, FALSE, FALSE, 0);
    }
  }
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 4);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 14);
  const std::pair<const char*, const char*> shown[] = {{"Architecture", "Architecture"},
                                                       {"Maintainer", "Maintainer"},
                                                       {"Installed-Size", "Size"},
                                                       {"Depends", "Needs"},
                                                       {"Homepage", "Website"}};
  int row = 0;
  // A field the package lacks is skipped without advancing row, so the grid has no gaps: with no
  // Maintainer, Size lands in row 1 instead of row 2.
  for (const auto& [key, caption] : shown) {
    auto value = find_field(fields, key);
    if (!value) continue;
    GtkWidget* name = dim_label(caption);
    gtk_widget_set_valign(name, GTK_ALIGN_START);
    gtk_grid_attach(GTK_GRID(grid), name, 0, row, 1, 1);
    // key is a plain char pointer, so it is turned into a string to compare the text and not the
    // addresses.
    std::string text = std::string(key) == "Installed-Size" ? installed_size_text(*value) : *value;
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_selectable(GTK_LABEL(label), TRUE);
    // A selectable label would otherwise join the Tab order; the text can still be selected with
    // the mouse.
    gtk_widget_set_can_focus(label, FALSE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
    gtk_grid_attach(GTK_GRID(grid), label, 1, row, 1, 1);
    ++row;
  }
  gtk_box_pack_start(GTK_BOX(box), grid, FALSE, FALSE, 0);

  // One lookup feeds both the status line and the button label further down, so "Reinstall" and
  // the status can't disagree.
  auto installed = query_installed_version(state->package);
  state->status = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(state->status), deb_status_markup(installed, version).c_str());
  gtk_label_set_xalign(GTK_LABEL(state->status), 0);
  gtk_box_pack_start(GTK_BOX(box), state->status, FALSE, FALSE, 0);

  GtkWidget* bar = gtk_info_bar_new();
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), GTK_MESSAGE_WARNING);
  GtkWidget* warning = gtk_label_new(
      "Debian packages run with full access to your computer: they aren't sandboxed like "
      "WendroShell apps. Only install software from sources you trust.");
  gtk_label_set_xalign(GTK_LABEL(warning), 0);
  gtk_label_set_line_wrap(GTK_LABEL(warning), TRUE);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), warning);
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);

  GtkWidget* expander = gtk_expander_new("Details");
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scroller), 140);
  state->details = log_view();
  gtk_container_add(GTK_CONTAINER(scroller), state->details);
  gtk_container_add(GTK_CONTAINER(expander), scroller);
  gtk_box_pack_start(GTK_BOX(box), expander, TRUE, TRUE, 0);

  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_halign(buttons, GTK_ALIGN_END);
  state->spinner = gtk_spinner_new();
  state->cancel_button = gtk_button_new_with_label("Cancel");
  g_signal_connect(state->cancel_button, "clicked", G_CALLBACK(close_window), state->window);
  state->install_button = gtk_button_new_with_label(installed ? "Reinstall" : "Install");
  gtk_style_context_add_class(gtk_widget_get_style_context(state->install_button),
                              "suggested-action");
  // The closure owns a heap-allocated weak pointer, deleted by the destroy callback when the
  // signal connection goes away. A strong pointer here would tie the life of the state, and of its
  // package copy, to the button.
  g_signal_connect_data(
      state->install_button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer d) {
        if (auto self = static_cast<WeakDeb*>(d)->lock()) run_deb_install(self);
      }),
      new WeakDeb(state), [](gpointer d, GClosure*) { delete static_cast<WeakDeb*>(d); },
      GConnectFlags(0));
  gtk_box_pack_start(GTK_BOX(buttons), state->spinner, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(buttons), state->cancel_button, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(buttons), state->install_button, FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(box), buttons, FALSE, FALSE, 0);
  gtk_widget_grab_focus(state->install_button);
}

}  // namespace

// Ends a run, whether the helper exited or couldn't be started (code -1). retry is filled in by
// deb_finish_markup and decides whether Install can be clicked again. state->log holds the lines
// of earlier runs in this window too.
void finish_deb_install(const DebInstallPtr& state, int code, const std::string& note) {
  gtk_spinner_stop(GTK_SPINNER(state->spinner));
  gtk_button_set_label(GTK_BUTTON(state->cancel_button), "Close");
  bool retry = false;
  std::string markup = deb_finish_markup(code, state->log, note, retry);
  gtk_widget_set_sensitive(state->install_button, retry);
  gtk_label_set_markup(GTK_LABEL(state->status), markup.c_str());
}

void run_deb_install(const DebInstallPtr& state) {
  // Disabled before the helper starts, so a second click can't begin another run alongside this
  // one; finish_deb_install decides whether it comes back.
  gtk_widget_set_sensitive(state->install_button, FALSE);
  gtk_spinner_start(GTK_SPINNER(state->spinner));
  gtk_label_set_markup(GTK_LABEL(state->status),
                       "Installing… <span alpha='60%'>(enter your password when asked)</span>");
  // The run joins its readers before the exit, so the last lines (often the reason) are kept.
  auto stream = run_root_helper({"install-deb", state->copy->path()});
  if (!stream) {
    auto causes = stream.error().causes();
    // Goes through the normal finish so the spinner stops and the button state is settled. The
    // last cause in the chain is shown, or the error's own message when there are no causes.
    finish_deb_install(
        state, -1,
        "couldn't run pkexec: " + (causes.empty() ? stream.error().message() : causes.back()));
    return;
  }
  WeakDeb weak = state;
  MessageStream::consume_on_main_loop(
      *stream, [weak](const std::optional<RootHelperMessage>& message) {
        // The lock fails once the state is gone, and the callback then touches no widget. It
        // returns true after a log line to get the next message, and false once there is nothing
        // more to handle.
        auto self = weak.lock();
        if (!self || !message) return false;
        if (auto* line = std::get_if<HelperLine>(&*message)) {
          append_install_log(self, line->text);
          return true;
        }
        // Asks for the installed version again after the run, independently of the exit code: if
        // the package still isn't there, the note says so even when the code is 0.
        std::string note = query_installed_version(self->package) ? "" : "not installed";
        finish_deb_install(self, std::get<HelperExit>(*message).code, note);
        return false;
      });
}

// Returns an error when the path doesn't resolve, the copy fails or dpkg-deb can't be started.
// When dpkg-deb runs but rejects the file, a window is still built, holding its error text and a
// Close button.
base::Result<DebInstallPtr> build_install_deb_window(const std::string& path) {
  std::error_code error;
  auto canonical = std::filesystem::canonical(path, error);
  if (error) return base::Error(error.message()).context("no file " + path);
  auto state = std::make_shared<DebInstallState>();
  state->original_path = canonical.string();
  // The fields are read from this copy and the install uses it too, so changing the original while
  // the window is open doesn't alter what gets installed. The copy is moved into the state because
  // its path is needed until the install ends.
  WENDRO_TRY_ASSIGN(PackageCopy copy, PackageCopy::make(state->original_path));
  state->copy.emplace(std::move(copy));

  base::ChildSpec spec;
  spec.argv = {"dpkg-deb", "-f",           state->copy->path(), "Package",
               "Version",  "Architecture", "Maintainer",        "Installed-Size",
               "Depends",  "Homepage",     "Description"};
  spec.out = base::Stdio::kPipe;
  spec.err = base::Stdio::kPipe;
  auto run = base::run_captured(std::move(spec));
  if (!run) return std::move(run).error().context("running dpkg-deb");
  auto fields = parse_control_fields(run->out);
  auto package = find_field(fields, "Package");

  GtkWidget* header = nullptr;
  state->window = system_window("Install Software", "📦", 560, 460, &header);
  std::string name = canonical.filename().string();
  // File names can hold arbitrary bytes, while GTK text must be UTF-8; a name that isn't valid
  // leaves the subtitle unset.
  if (accounts::is_valid_utf8(name))
    gtk_header_bar_set_subtitle(GTK_HEADER_BAR(header), name.c_str());
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
  g_object_set(box, "margin-top", 16, "margin-bottom", 14, "margin-start", 18, "margin-end", 18,
               nullptr);
  // Both are needed: a successful run without a Package field gives no name to look up. In the
  // other branch the install widgets stay null, and there is no Install button to reach them.
  if (run->status.success() && package) {
    state->package = *package;
    build_package_view(state, box, fields);
  } else {
    GtkWidget* message = gtk_label_new("This isn't a Debian package WendroShell can read.");
    gtk_label_set_xalign(GTK_LABEL(message), 0);
    gtk_label_set_line_wrap(GTK_LABEL(message), TRUE);
    gtk_box_pack_start(GTK_BOX(box), message, FALSE, FALSE, 0);
    // dpkg-deb's error output may not be valid UTF-8, so it is converted before it reaches a
    // label.
    gtk_box_pack_start(GTK_BOX(box), dim_label(accounts::lossy_utf8(run->err)), FALSE, FALSE, 0);
    GtkWidget* close = gtk_button_new_with_label("Close");
    g_signal_connect(close, "clicked", G_CALLBACK(close_window), state->window);
    gtk_box_pack_end(GTK_BOX(box), close, FALSE, FALSE, 0);
  }
  gtk_container_add(GTK_CONTAINER(state->window), box);
  gtk_widget_show_all(state->window);
  return state;
}

// Resolves the path before GTK starts, so a missing file is reported without opening a window. The
// local state must stay in scope across gtk_main, because the install callbacks can only lock it
// while someone owns it.
base::Status install_deb_window(const std::string& path, const SystemPaths&) {
  std::error_code error;
  auto canonical = std::filesystem::canonical(path, error);
  if (error) return base::Error(error.message()).context("no file " + path);
  WENDRO_TRY(start_system_window("wendro.installer", "Install Software"));
  WENDRO_TRY_ASSIGN(DebInstallPtr state, build_install_deb_window(canonical.string()));
  gtk_main();
  return {};
}

}  // namespace wendro::host::system
