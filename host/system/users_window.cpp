/*
 * Runs the Users window: a list of accounts, a page for the selected one and a status line below.
 * refresh_accounts reads the account files and rebuilds list and page; an action checks or
 * confirms its input and hands the work to start_account_job, which disables the window until the
 * outcome arrives and then refreshes, so the widgets follow the files rather than the clicks.
 * Signal handlers and jobs hold the shared UsersWindowState weakly, so the caller that runs the
 * main loop must own it. The selection survives rebuilds as a login name, not as a row.
 */
#include "host/system/users_window.hpp"

#include <stdlib.h>

#include "accounts/text.hpp"
#include "host/system/account_pictures.hpp"
#include "host/system/markup.hpp"
#include "host/system/window_frame.hpp"

namespace wendro::host::system {
namespace {

/// A copy of the state and an account for a signal handler, freed with the handler.
struct AccountHandler {
  // Weak, so a handler doesn't prolong the state's life; callbacks lock it and do nothing once it
  // is gone.
  std::weak_ptr<UsersWindowState> state;
  // A copy, because refresh_accounts replaces the vector the account came from.
  Account account;
};

// The handler data is freed when GLib drops the closure, for instance when a page rebuild destroys
// the widget. Callers pass their lambdas with a unary plus, which makes them plain function
// pointers that G_CALLBACK can cast.
template <class Callback>
void connect_account(GtkWidget* widget, const char* signal, Callback callback,
                     const UsersWindowPtr& state, const Account& account) {
  g_signal_connect_data(
      widget, signal, G_CALLBACK(callback), new AccountHandler{state, account},
      [](gpointer d, GClosure*) { delete static_cast<AccountHandler*>(d); }, GConnectFlags(0));
}

// This name decides which row says "you" and which page lacks the Remove button. An unset USER or
// invalid UTF-8 gives an empty string, which matches no account that has a name.
std::string own_user_name() {
  const char* user = ::getenv("USER");
  if (!user || !accounts::is_valid_utf8(user)) return {};
  return user;
}

void clear_container(GtkWidget* container) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(container));
  // gtk_container_get_children returns a new list, so destroying the children doesn't disturb the
  // walk, and g_list_free frees just the list's nodes.
  for (GList* child = children; child; child = child->next) {
    gtk_widget_destroy(GTK_WIDGET(child->data));
  }
  g_list_free(children);
}

GtkWidget* dim_caption(const char* text) {
  GtkWidget* label = gtk_label_new(text);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_style_context_add_class(gtk_widget_get_style_context(label), "dim-label");
  return label;
}

void on_row_selected(GtkListBox*, GtkListBoxRow* row, gpointer data) {
  // GTK reports a lost selection with a null row, as when clear_container destroys the selected
  // one.
  if (!row) return;
  auto state = static_cast<std::weak_ptr<UsersWindowState>*>(data)->lock();
  if (!state) return;
  std::string name = gtk_widget_get_name(GTK_WIDGET(row));
  // refresh_accounts selects the row whose name is already stored; returning here keeps that from
  // building the page twice.
  if (name == state->selected) return;
  state->selected = name;
  show_account_page(state);
}

// Gives the picture picker a function instead of the state. Work passed to it runs as an account
// job, so a new picture gets the same spinner, status line and refresh as the other actions. If
// the state is gone by then, the work isn't started.
StartPictureJob picture_job_starter(const UsersWindowPtr& state) {
  std::weak_ptr<UsersWindowState> weak = state;
  return [weak](std::function<JobOutcome()> work) {
    auto self = weak.lock();
    if (!self) return;
    start_account_job(self, "Setting the picture…", "Picture changed.",
                      [work](JobDone done) { run_account_call(work, done); });
  };
}

}  // namespace

void set_status(const UsersWindowPtr& state, const std::string& text, bool error) {
  gtk_label_set_markup(GTK_LABEL(state->status), status_markup(text, error).c_str());
}

// The work must call its JobDone with the outcome, and on the GTK thread, because the callback
// touches widgets. Until that call the window stays insensitive, which keeps a second action from
// being started in it.
void start_account_job(const UsersWindowPtr& state, const std::string& running,
                       const std::string& success, AccountJobWork work) {
  gtk_spinner_start(GTK_SPINNER(state->spinner));
  set_status(state, running, false);
  gtk_widget_set_sensitive(state->window, FALSE);
  std::weak_ptr<UsersWindowState> weak = state;
  work([weak, success](JobOutcome outcome) {
    auto self = weak.lock();
    if (!self) return;
    gtk_spinner_stop(GTK_SPINNER(self->spinner));
    gtk_widget_set_sensitive(self->window, TRUE);
    if (outcome) {
      set_status(self, success, false);
    } else {
      set_status(self, outcome.error().to_string(), true);
    }
    // The refresh follows a failure too, so a switch whose change was refused is rebuilt from the
    // group file. It leaves the status line alone, and the outcome stays readable.
    refresh_accounts(self);
  });
}

void refresh_accounts(const UsersWindowPtr& state) {
  state->accounts = read_accounts(state->paths);
  bool found = false;
  for (const auto& account : state->accounts) found = found || account.name == state->selected;
  // A selected account that is no longer listed, as after its removal, gives way to the first one.
  // With no accounts the name is empty and the page stays blank.
  if (!found) state->selected = state->accounts.empty() ? "" : state->accounts.front().name;
  clear_container(state->list);
  for (const auto& account : state->accounts) {
    GtkWidget* row = gtk_list_box_row_new();
    // on_row_selected reads the login name back from the widget name.
    gtk_widget_set_name(row, account.name.c_str());
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    g_object_set(box, "margin-top", 6, "margin-bottom", 6, "margin-start", 6, nullptr);
    gtk_box_pack_start(GTK_BOX(box),
                       avatar_widget(state->paths, account.name, display_name(account), 36), FALSE,
                       FALSE, 0);
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(label),
                         account_row_markup(account, account.name == state->own_user).c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 22);
    gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(row), box);
    gtk_container_add(GTK_CONTAINER(state->list), row);
    if (account.name == state->selected) {
      gtk_list_box_select_row(GTK_LIST_BOX(state->list), GTK_LIST_BOX_ROW(row));
    }
  }
  gtk_widget_show_all(state->list);
  // Called directly because the selection handler skips a name that is already selected, although
  // the account's data may have changed.
  show_account_page(state);
}

// Builds the page from the accounts already in the state, without reading the files. Text typed
// into the name entry but not saved goes with the old widgets.
void show_account_page(const UsersWindowPtr& state) {
  clear_container(state->page);
  const Account* found = nullptr;
  for (const auto& account : state->accounts) {
    if (account.name == state->selected) found = &account;
  }
  if (!found) return;
  const Account account = *found;
  const bool own = account.name == state->own_user;

  GtkWidget* head = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 16);
  GtkWidget* picture = gtk_button_new();
  gtk_button_set_relief(GTK_BUTTON(picture), GTK_RELIEF_NONE);
  gtk_widget_set_halign(picture, GTK_ALIGN_START);
  gtk_widget_set_tooltip_text(picture, "Change the picture");
  gtk_container_add(GTK_CONTAINER(picture),
                    avatar_widget(state->paths, account.name, display_name(account), 96));
  connect_account(
      picture, "clicked",
      +[](GtkButton* button, gpointer d) {
        auto* handler = static_cast<AccountHandler*>(d);
        auto self = handler->state.lock();
        if (!self) return;
        show_picture_picker(GTK_WIDGET(button), GTK_WINDOW(self->window), handler->account.name,
                            picture_job_starter(self));
      },
      state, account);
  gtk_box_pack_start(GTK_BOX(head), picture, FALSE, FALSE, 0);
  GtkWidget* heading = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(heading), account_heading_markup(account, own).c_str());
  gtk_label_set_xalign(GTK_LABEL(heading), 0);
  gtk_box_pack_start(GTK_BOX(head), heading, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(state->page), head, FALSE, FALSE, 0);

  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 10);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
  gtk_grid_attach(GTK_GRID(grid), dim_caption("Full name"), 0, 0, 1, 1);
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(entry), account.full_name.c_str());
  gtk_widget_set_hexpand(entry, TRUE);
  connect_account(
      entry, "activate",
      +[](GtkEntry* e, gpointer d) {
        auto* handler = static_cast<AccountHandler*>(d);
        if (auto self = handler->state.lock()) {
          save_full_name(self, handler->account, gtk_entry_get_text(e));
        }
      },
      state, account);
  gtk_grid_attach(GTK_GRID(grid), entry, 1, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), dim_caption("Administrator"), 0, 1, 1, 1);
  GtkWidget* admin = gtk_switch_new();
  // Set before the handler is connected, so showing the current value doesn't call
  // set_account_type.
  gtk_switch_set_active(GTK_SWITCH(admin), account.admin);
  gtk_widget_set_halign(admin, GTK_ALIGN_START);
  connect_account(
      admin, "state-set",
      +[](GtkSwitch*, gboolean on, gpointer d) -> gboolean {
        auto* handler = static_cast<AccountHandler*>(d);
        if (auto self = handler->state.lock()) set_account_type(self, handler->account, on);
        // FALSE lets GTK's own handler carry on and move the switch.
        return FALSE;
      },
      state, account);
  gtk_grid_attach(GTK_GRID(grid), admin, 1, 1, 1, 1);
  gtk_box_pack_start(GTK_BOX(state->page), grid, FALSE, FALSE, 0);

  GtkWidget* note = dim_caption(
      "Press Enter to save the name. Administrators can install software and change other "
      "users.");
  gtk_label_set_line_wrap(GTK_LABEL(note), TRUE);
  gtk_box_pack_start(GTK_BOX(state->page), note, FALSE, FALSE, 0);

  GtkWidget* actions = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  GtkWidget* password = gtk_button_new_with_label("Change password…");
  connect_account(
      password, "clicked",
      +[](GtkButton*, gpointer d) {
        auto* handler = static_cast<AccountHandler*>(d);
        if (auto self = handler->state.lock()) change_password(self, handler->account.name);
      },
      state, account);
  gtk_box_pack_start(GTK_BOX(actions), password, FALSE, FALSE, 0);
  // The account named by USER gets no Remove button, so its page offers no way to delete it.
  if (!own) {
    GtkWidget* remove = gtk_button_new_with_label("Remove user…");
    gtk_style_context_add_class(gtk_widget_get_style_context(remove), "destructive-action");
    connect_account(
        remove, "clicked",
        +[](GtkButton*, gpointer d) {
          auto* handler = static_cast<AccountHandler*>(d);
          if (auto self = handler->state.lock()) confirm_remove_user(self, handler->account);
        },
        state, account);
    gtk_box_pack_end(GTK_BOX(actions), remove, FALSE, FALSE, 0);
  }
  gtk_box_pack_end(GTK_BOX(state->page), actions, FALSE, FALSE, 0);
  gtk_widget_show_all(state->page);
}

void save_full_name(const UsersWindowPtr& state, const Account& account, const std::string& text) {
  std::string name(accounts::trim_unicode(text));
  // The comparison uses the trimmed text, so "Ada " over "Ada" counts as unchanged and starts no
  // job.
  if (!full_name_to_save(name, account.full_name)) return;
  // Copied for the job, because the account belongs to a signal handler that goes away when the
  // page is rebuilt.
  std::string user = account.name;
  start_account_job(state, "Saving the name…", "Name saved.", [user, name](JobDone done) {
    run_account_call([user, name] { return set_account_property(user, "SetRealName", name); },
                     done);
  });
}

void set_account_type(const UsersWindowPtr& state, const Account& account, bool admin) {
  // Compares with the account as it was when the page was built, so a switch set to the recorded
  // value starts no job.
  if (admin == account.admin) return;
  std::vector<std::string> args = {"set-admin", account.name, admin ? "yes" : "no"};
  start_account_job(state, "Changing the account type…", "Account type changed.",
                    [args](JobDone done) { run_helper_job(args, std::nullopt, done); });
}

void change_password(const UsersWindowPtr& state, const std::string& user) {
  auto texts = run_form_dialog(GTK_WINDOW(state->window), "New password for " + user, "Change",
                               {{"New password", true}, {"Again", true}});
  if (!texts) return;
  auto problem = check_new_password((*texts)[0], (*texts)[1]);
  // Built before the texts are wiped, with a newline to end the password. A rejected password
  // leaves the input empty.
  std::string input = problem ? std::string() : (*texts)[0] + "\n";
  for (auto& text : *texts) wipe_secret(text);
  // The message waits until after the wipe, so that the early return can't skip it.
  if (problem) {
    set_status(state, *problem, true);
    return;
  }
  // The password travels as the helper's input and not among its arguments, since argument lists
  // can be visible to other processes. The lambda is mutable because it wipes its own captured
  // copy once the helper call returns.
  start_account_job(state, "Changing the password…", "Password changed.",
                    [user, input](JobDone done) mutable {
                      run_helper_job({"set-password", user}, input, done);
                      wipe_secret(input);
                    });
}

void confirm_remove_user(const UsersWindowPtr& state, const Account& account) {
  // The texts go in through "%s" because GTK reads this parameter as a printf format, and a
  // percent sign in a full name would otherwise be taken for a conversion.
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(state->window), GTK_DIALOG_MODAL,
                                             GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s",
                                             ("Remove " + display_name(account) + "?").c_str());
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(dialog), "%s",
      (account.name + " can't log in any more, and their files, apps and settings are deleted.")
          .c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Cancel", GTK_RESPONSE_CANCEL);
  GtkWidget* remove = gtk_dialog_add_button(GTK_DIALOG(dialog), "Remove", GTK_RESPONSE_ACCEPT);
  gtk_style_context_add_class(gtk_widget_get_style_context(remove), "destructive-action");
  int response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  if (response != GTK_RESPONSE_ACCEPT) return;
  std::string user = account.name;
  start_account_job(state, "Removing the user…", "User removed.", [user](JobDone done) {
    run_helper_job({"delete-user", user}, std::nullopt, done);
  });
}

void add_user(const UsersWindowPtr& state) {
  GtkWidget* admin = gtk_check_button_new_with_label("Administrator");
  // Held past the dialog, which destroys its widgets, so the choice can still be read.
  g_object_ref(admin);
  // The texts come back in the order of these fields, and the indices used to fill the form depend
  // on it.
  auto texts = run_form_dialog(
      GTK_WINDOW(state->window), "Add a user", "Add",
      {{"Full name", false}, {"User name", false}, {"Password", true}, {"Password again", true}},
      admin);
  bool as_admin = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(admin));
  // Gives back the extra reference before the cancel check, so both paths release it.
  g_object_unref(admin);
  if (!texts) return;
  AddUserForm form{(*texts)[0], (*texts)[1], (*texts)[2], (*texts)[3], as_admin};
  for (auto& text : *texts) wipe_secret(text);
  auto problem = check_add_user(form, state->accounts);
  // The check and this line both need the password, so the form's copies are wiped only after
  // them.
  std::string input = problem ? std::string() : form.password + "\n";
  wipe_secret(form.password);
  wipe_secret(form.again);
  if (problem) {
    set_status(state, *problem, true);
    return;
  }
  // Set before the job starts, so that the refresh at its end selects the new account. If adding
  // fails and the name isn't listed, refresh_accounts falls back to the first account.
  state->selected = form.user_name;
  std::vector<std::string> args = {"add-user", form.user_name, form.full_name,
                                   form.admin ? "admin" : "standard"};
  start_account_job(state, "Adding the user…", "User added.", [args, input](JobDone done) mutable {
    run_helper_job(args, input, done);
    wipe_secret(input);
  });
}

// gtk_dialog_run runs a nested main loop, so the call returns only when the dialog has been
// answered. Any response but the accept button's, such as closing the dialog, gives nullopt.
std::optional<std::vector<std::string>> run_form_dialog(GtkWindow* parent, const std::string& title,
                                                        const std::string& accept,
                                                        const std::vector<FormField>& fields,
                                                        GtkWidget* extra) {
  GtkWidget* dialog = gtk_dialog_new_with_buttons(
      title.c_str(), parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      "Cancel", GTK_RESPONSE_CANCEL, accept.c_str(), GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 8);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
  g_object_set(grid, "margin", 14, nullptr);
  std::vector<GtkWidget*> entries;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    GtkWidget* label = gtk_label_new(fields[i].label.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_grid_attach(GTK_GRID(grid), label, 0, static_cast<int>(i), 1, 1);
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(entry), !fields[i].hidden);
    gtk_entry_set_width_chars(GTK_ENTRY(entry), 26);
    // With the default response set above, Enter in an entry accepts the form.
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_grid_attach(GTK_GRID(grid), entry, 1, static_cast<int>(i), 1, 1);
    entries.push_back(entry);
  }
  if (extra) gtk_grid_attach(GTK_GRID(grid), extra, 1, static_cast<int>(fields.size()), 1, 1);
  // The label "Full name" on the first field is what turns suggestions on, so renaming it in
  // add_user would switch them off. Each change of that field rewrites the second one: "Ada
  // Lovelace" puts "ada" there.
  if (fields.size() >= 2 && fields[0].label == "Full name") {
    g_signal_connect(entries[0], "changed", G_CALLBACK(+[](GtkEditable* first, gpointer second) {
                       std::string suggestion =
                           suggest_user_name(gtk_entry_get_text(GTK_ENTRY(first)));
                       gtk_entry_set_text(GTK_ENTRY(second), suggestion.c_str());
                     }),
                     entries[1]);
  }
  gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), grid);
  gtk_widget_show_all(dialog);
  int response = gtk_dialog_run(GTK_DIALOG(dialog));
  std::vector<std::string> texts;
  // Read before the dialog is destroyed, because the entries and their text go with it.
  for (GtkWidget* entry : entries) texts.emplace_back(gtk_entry_get_text(GTK_ENTRY(entry)));
  gtk_widget_destroy(dialog);
  if (response != GTK_RESPONSE_ACCEPT) return std::nullopt;
  return texts;
}

// The returned pointer is the state's owner, as the handlers connected here hold weak ones. The
// caller has to keep it for as long as the window should respond.
UsersWindowPtr build_users_window(const SystemPaths& paths) {
  auto state = std::make_shared<UsersWindowState>();
  state->paths = paths;
  state->own_user = own_user_name();
  state->window = system_window("Users", "👤", 640, 460);
  GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* columns = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_box_pack_start(GTK_BOX(content), columns, TRUE, TRUE, 0);

  GtkWidget* left = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  g_object_set(left, "margin-top", 12, "margin-bottom", 12, "margin-start", 12, nullptr);
  gtk_widget_set_size_request(left, 230, -1);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  state->list = gtk_list_box_new();
  gtk_container_add(GTK_CONTAINER(scroller), state->list);
  gtk_box_pack_start(GTK_BOX(left), scroller, TRUE, TRUE, 0);
  state->add_button = gtk_button_new_with_label("Add user…");
  gtk_box_pack_start(GTK_BOX(left), state->add_button, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(columns), left, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(columns), gtk_separator_new(GTK_ORIENTATION_VERTICAL), FALSE, FALSE,
                     0);
  state->page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  g_object_set(state->page, "margin-top", 18, "margin-bottom", 12, "margin-start", 20, "margin-end",
               20, nullptr);
  gtk_box_pack_start(GTK_BOX(columns), state->page, TRUE, TRUE, 0);

  GtkWidget* status_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  g_object_set(status_row, "margin-start", 14, "margin-end", 14, "margin-bottom", 10, nullptr);
  state->spinner = gtk_spinner_new();
  gtk_box_pack_start(GTK_BOX(status_row), state->spinner, FALSE, FALSE, 0);
  state->status = gtk_label_new(nullptr);
  gtk_label_set_xalign(GTK_LABEL(state->status), 0);
  gtk_label_set_line_wrap(GTK_LABEL(state->status), TRUE);
  gtk_box_pack_start(GTK_BOX(status_row), state->status, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(content), status_row, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(state->window), content);

  // Each connection gets a weak pointer of its own on the heap, deleted with its closure, so
  // neither depends on the other's lifetime.
  auto* weak = new std::weak_ptr<UsersWindowState>(state);
  g_signal_connect_data(
      state->list, "row-selected", G_CALLBACK(on_row_selected), weak,
      [](gpointer d, GClosure*) { delete static_cast<std::weak_ptr<UsersWindowState>*>(d); },
      GConnectFlags(0));
  g_signal_connect_data(
      state->add_button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer d) {
        if (auto self = static_cast<std::weak_ptr<UsersWindowState>*>(d)->lock()) add_user(self);
      }),
      new std::weak_ptr<UsersWindowState>(state),
      [](gpointer d, GClosure*) { delete static_cast<std::weak_ptr<UsersWindowState>*>(d); },
      GConnectFlags(0));
  // Fills the list and page, so it has to come after both are created. The selection is still
  // empty, which makes it pick the first account.
  refresh_accounts(state);
  gtk_widget_show_all(state->window);
  return state;
}

base::Status users_window(const SystemPaths& paths) {
  WENDRO_TRY(start_system_window("wendro.users", "Users"));
  // Held in a variable until gtk_main returns; otherwise the state would be destroyed at once and
  // the handlers would find nothing to lock.
  auto state = build_users_window(paths);
  gtk_main();
  return {};
}

}  // namespace wendro::host::system
