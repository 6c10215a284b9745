/*
 * Lets the user pick a disk, fill in an account and install the system on that disk through the
 * root helper. Building the window probes the disks with lsblk, marks the unsuitable ones and
 * fills in defaults; a click then collects and checks the form, locks it and streams the helper's
 * lines into the window. The exit code leads either to a shutdown button or back to the unlocked
 * form. The shared state pairs each disk with the radio button at the same index, and it must
 * outlive the main loop because the callbacks hold weak references.
 */
#include "host/system/install_disk_window.hpp"

#include <dirent.h>
#include <stdlib.h>

#include "accounts/text.hpp"
#include "host/system/account_calls.hpp"
#include "host/system/markup.hpp"
#include "host/system/root_helper_client.hpp"
#include "host/system/system_windows.hpp"
#include "host/system/window_frame.hpp"

namespace wendro::host::system {
namespace {

using WeakDisk = std::weak_ptr<InstallDiskState>;

GtkWidget* section_heading(const std::string& text) {
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(label), ("<b>" + escape_markup(text) + "</b>").c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  return label;
}

void show_error(const InstallDiskPtr& state, const std::string& message) {
  gtk_label_set_markup(
      GTK_LABEL(state->message),
      ("<span foreground='#ff6b81'>" + escape_markup(message) + "</span>").c_str());
}

// Tests by opening, so a path that is missing, isn't a directory or can't be read gives false
// alike.
bool directory_readable(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return false;
  ::closedir(dir);
  return true;
}

// Finds the disk the session runs from, so that it can't be picked as the target. The live medium
// is tried first and the root file system is the fallback. lsblk -s walks from the device up to
// its parents: a source of /dev/sdb1 lists "sdb1 part" and then "sdb disk", giving "sdb".
std::string find_system_disk() {
  std::string source = run_capture({"findmnt", "-no", "SOURCE", "/run/live/medium"});
  if (source.empty()) source = run_capture({"findmnt", "-no", "SOURCE", "/"});
  return system_disk_name(run_capture({"lsblk", "-snlo", "NAME,TYPE", source}));
}

}  // namespace

// Ends a run. Success leaves the form locked and turns the install button into the shutdown
// button; failure unlocks both, so the user can correct something and try again.
void finish_disk_install(const InstallDiskPtr& state, int code, const std::string& text) {
  gtk_spinner_stop(GTK_SPINNER(state->spinner));
  if (code == 0) {
    gtk_label_set_markup(GTK_LABEL(state->message),
                         "<b>WendroShell is installed.</b>\nShut down, remove the USB stick (or "
                         "other install medium), and start the computer again.");
    // This label is also the mode switch: start_disk_install compares it with the same text, so
    // both strings must change together.
    gtk_button_set_label(GTK_BUTTON(state->install_button), "Shut down");
    GtkStyleContext* style = gtk_widget_get_style_context(state->install_button);
    gtk_style_context_remove_class(style, "destructive-action");
    gtk_style_context_add_class(style, "suggested-action");
    gtk_widget_set_sensitive(state->install_button, TRUE);
  } else {
    gtk_widget_set_sensitive(state->form, TRUE);
    gtk_widget_set_sensitive(state->install_button, TRUE);
    gtk_label_set_markup(GTK_LABEL(state->message),
                         ("<span foreground='#ff6b81'>Couldn't install: " +
                          escape_markup(root_helper_error(code, text)) + "</span>")
                             .c_str());
  }
  // An install can take a while and the window may be covered by then, so it asks to be brought
  // forward with the result.
  gtk_window_present(GTK_WINDOW(state->window));
}

// Handles each click on the main button. Nothing is locked or started until the form passes its
// checks, so a rejected form stays editable with the message shown.
void start_disk_install(const InstallDiskPtr& state) {
  if (std::string(gtk_button_get_label(GTK_BUTTON(state->install_button))) == "Shut down") {
    (void)run_capture({"systemctl", "poweroff"});
    return;
  }
  std::optional<DiskChoice> disk;
  for (std::size_t i = 0; i < state->radios.size() && !disk; ++i) {
    GtkWidget* radio = state->radios[i];
    // Being active isn't enough: GTK makes the first radio of a group active even when it is
    // greyed out. If no disk can be chosen, that first one is active but insensitive, disk stays
    // empty and the form fails with "Pick a disk to install on."
    if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(radio)) && gtk_widget_get_sensitive(radio)) {
      disk = state->disks[i];
    }
  }
  InstallForm form;
  form.disk_chosen = disk.has_value();
  form.user_name = gtk_entry_get_text(GTK_ENTRY(state->user_entry));
  form.computer_name = gtk_entry_get_text(GTK_ENTRY(state->computer_entry));
  form.password = gtk_entry_get_text(GTK_ENTRY(state->password_entry));
  form.again = gtk_entry_get_text(GTK_ENTRY(state->again_entry));
  form.confirmed = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(state->confirm));
  auto problem = check_install_form(form);
  // Built before the form's passwords are wiped below. The newline ends the password, and
  // check_install_form rejects a password containing one, so the helper gets exactly one line.
  std::string input = problem ? std::string() : form.password + "\n";
  // Comes before the early return, so these two copies are wiped whether or not the form passes.
  wipe_secret(form.password);
  wipe_secret(form.again);
  if (problem) {
    show_error(state, *problem);
    return;
  }
  // Each run starts with an empty log, so the text handed to finish_disk_install at the end
  // belongs to this attempt alone. A form that fails its checks leaves the previous log in view.
  state->log.clear();
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(state->details)), "", 0);
  gtk_widget_set_sensitive(state->form, FALSE);
  gtk_widget_set_sensitive(state->install_button, FALSE);
  gtk_spinner_start(GTK_SPINNER(state->spinner));
  gtk_label_set_markup(GTK_LABEL(state->message),
                       "<b>Installing…</b> <span alpha='60%'>Enter the administrator password "
                       "when asked.</span>");
  // The password travels as separate input and isn't part of the argument list, which other
  // processes could read. disk has a value here because the form check fails without one.
  auto stream = run_root_helper({"install-disk", disk->device, form.user_name, form.computer_name},
                                std::move(input));
  wipe_secret(input);
  if (!stream) {
    auto causes = stream.error().causes();
    // Uses the ordinary failure path, which stops the spinner and unlocks the form that was locked
    // above.
    finish_disk_install(
        state, -1,
        "couldn't run pkexec: " + (causes.empty() ? stream.error().message() : causes.back()));
    return;
  }
  WeakDisk weak = state;
  MessageStream::consume_on_main_loop(
      *stream, [weak](const std::optional<RootHelperMessage>& message) {
        auto self = weak.lock();
        if (!self || !message) return false;
        if (auto* line = std::get_if<HelperLine>(&*message)) {
          append_log_line(GTK_TEXT_VIEW(self->details), line->text);
          // Blank lines and lines starting with "root-helper:" go to the details and the log but
          // don't replace the headline, which keeps showing the latest progress step.
          if (!line->text.starts_with("root-helper:") &&
              !accounts::trim_unicode(line->text).empty()) {
            gtk_label_set_markup(GTK_LABEL(self->message),
                                 ("<b>" + escape_markup(line->text) + "</b>").c_str());
          }
          self->log += line->text + "\n";
          return true;
        }
        std::string log = self->log;
        finish_disk_install(self, std::get<HelperExit>(*message).code, log);
        return false;
      });
}

// Disks are probed once, here, so a disk plugged in later isn't offered until the window is built
// again.
InstallDiskPtr build_install_disk_window(const SystemPaths& paths) {
  auto state = std::make_shared<InstallDiskState>();
  std::string listing =
      run_capture({"lsblk", "-J", "-b", "-d", "-o", "NAME,SIZE,MODEL,TYPE,RO,TRAN"});
  // The system disk is passed in so that its row gets a reason and its radio button is disabled
  // below.
  state->disks = parse_disk_list(listing, find_system_disk());

  state->window = system_window("Install WendroShell", "💽", 560, 620);
  GtkWidget* outer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
  g_object_set(outer, "margin-top", 16, "margin-bottom", 14, "margin-start", 18, "margin-end", 18,
               nullptr);
  state->form = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
  gtk_box_pack_start(GTK_BOX(state->form), section_heading("Install on"), FALSE, FALSE, 0);
  GtkWidget* group = nullptr;
  bool any_free = false;
  for (const auto& disk : state->disks) {
    std::string label = disk.reason ? disk.row + "  (" + *disk.reason + ")" : disk.row;
    GtkWidget* radio =
        group ? gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(group), label.c_str())
              : gtk_radio_button_new_with_label(nullptr, label.c_str());
    // The first radio starts the group and the later ones join it, which is what makes the choice
    // exclusive.
    if (!group) group = radio;
    if (disk.reason) {
      // Unsuitable disks stay listed with their reason but can't be clicked. The first suitable
      // one is selected: if sda is the running disk and sdb is free, sda's radio starts out active
      // and this moves the selection to sdb.
      gtk_widget_set_sensitive(radio, FALSE);
    } else if (!any_free) {
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(radio), TRUE);
      any_free = true;
    }
    // Pushed for disabled disks too; skipping one would shift the indexes and make a click install
    // on a different disk from the one shown.
    state->radios.push_back(radio);
    gtk_box_pack_start(GTK_BOX(state->form), radio, FALSE, FALSE, 0);
  }
  if (!any_free) {
    GtkWidget* none =
        gtk_label_new("There's no disk to install on: it needs another disk of at least 8 GB.");
    gtk_label_set_xalign(GTK_LABEL(none), 0);
    gtk_box_pack_start(GTK_BOX(state->form), none, FALSE, FALSE, 0);
  }
  gtk_box_pack_start(GTK_BOX(state->form), section_heading("You"), FALSE, FALSE, 0);
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
  const char* captions[] = {"User name", "Password", "Password again", "Computer name"};
  // Runs parallel to captions, and the loop stores each new entry through these pointers into the
  // state. Reordering one array without the other would put the wrong caption beside a field.
  GtkWidget** entries[] = {&state->user_entry, &state->password_entry, &state->again_entry,
                           &state->computer_entry};
  for (int i = 0; i < 4; ++i) {
    GtkWidget* caption = gtk_label_new(captions[i]);
    gtk_label_set_xalign(GTK_LABEL(caption), 0);
    gtk_style_context_add_class(gtk_widget_get_style_context(caption), "dim-label");
    gtk_grid_attach(GTK_GRID(grid), caption, 0, i, 1, 1);
    *entries[i] = gtk_entry_new();
    gtk_widget_set_hexpand(*entries[i], TRUE);
    gtk_grid_attach(GTK_GRID(grid), *entries[i], 1, i, 1, 1);
  }
  const char* user = ::getenv("USER");
  // USER may be unset or hold bytes GTK can't show; both cases fall back to the fixed name. It is
  // just a suggestion, checked like typed text on install.
  gtk_entry_set_text(GTK_ENTRY(state->user_entry),
                     user && accounts::is_valid_utf8(user) ? user : "wendro");
  for (GtkWidget* entry : {state->password_entry, state->again_entry}) {
    gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
    gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PASSWORD);
  }
  gtk_entry_set_text(GTK_ENTRY(state->computer_entry), run_capture({"hostname"}).c_str());
  gtk_box_pack_start(GTK_BOX(state->form), grid, FALSE, FALSE, 0);
  state->confirm =
      gtk_check_button_new_with_label("Erase everything on this disk and install WendroShell");
  gtk_box_pack_start(GTK_BOX(state->form), state->confirm, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(outer), state->form, FALSE, FALSE, 0);

  state->message =
      gtk_label_new("Your apps and files from this live session aren't copied: you start fresh.");
  gtk_label_set_xalign(GTK_LABEL(state->message), 0);
  gtk_label_set_line_wrap(GTK_LABEL(state->message), TRUE);
  gtk_box_pack_start(GTK_BOX(outer), state->message, FALSE, FALSE, 0);
  GtkWidget* expander = gtk_expander_new("Details");
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scroller), 110);
  state->details = log_view();
  gtk_container_add(GTK_CONTAINER(scroller), state->details);
  gtk_container_add(GTK_CONTAINER(expander), scroller);
  gtk_box_pack_start(GTK_BOX(outer), expander, TRUE, TRUE, 0);
  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_halign(buttons, GTK_ALIGN_END);
  state->spinner = gtk_spinner_new();
  state->install_button = gtk_button_new_with_label("Install");
  gtk_style_context_add_class(gtk_widget_get_style_context(state->install_button),
                              "destructive-action");
  gtk_box_pack_start(GTK_BOX(buttons), state->spinner, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(buttons), state->install_button, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(outer), buttons, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(state->window), outer);
  g_signal_connect_data(
      state->install_button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer d) {
        if (auto self = static_cast<WeakDisk*>(d)->lock()) start_disk_install(self);
      }),
      new WeakDisk(state), [](gpointer d, GClosure*) { delete static_cast<WeakDisk*>(d); },
      GConnectFlags(0));
  // The directory is missing when the computer wasn't started through UEFI, which the install
  // needs. This runs after the widgets exist, so it can replace the message and lock both the form
  // and the button.
  if (!directory_readable(paths.efi_dir)) {
    gtk_label_set_markup(
        GTK_LABEL(state->message),
        "<span foreground='#ff6b81'>This computer was started in legacy BIOS mode. Installing "
        "needs UEFI: turn it on in the computer's firmware settings, then start from the disc or "
        "USB stick again.</span>");
    gtk_widget_set_sensitive(state->install_button, FALSE);
    gtk_widget_set_sensitive(state->form, FALSE);
  }
  gtk_widget_show_all(state->window);
  return state;
}

base::Status install_disk_window(const SystemPaths& paths) {
  WENDRO_TRY(start_system_window("wendro.install-disk", "Install WendroShell"));
  // state is the owning reference for as long as gtk_main runs; without it the click handler's
  // lock would fail and the button would do nothing.
  auto state = build_install_disk_window(paths);
  gtk_main();
  return {};
}

}  // namespace wendro::host::system
