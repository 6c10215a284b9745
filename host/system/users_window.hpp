#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "host/system/account_calls.hpp"
#include "host/system/system_paths.hpp"
#include "host/system/users_model.hpp"

namespace wendro::host::system {

/// The Users window's widgets and what it shows; main thread only.
struct UsersWindowState {
  SystemPaths paths;
  std::string own_user;
  GtkWidget* window = nullptr;
  GtkWidget* list = nullptr;
  GtkWidget* page = nullptr;
  GtkWidget* status = nullptr;
  GtkWidget* spinner = nullptr;
  GtkWidget* add_button = nullptr;
  std::vector<Account> accounts;
  std::string selected;
};
using UsersWindowPtr = std::shared_ptr<UsersWindowState>;

/// Builds and shows the window (GTK already started) without running the main loop.
UsersWindowPtr build_users_window(const SystemPaths& paths);

/// The whole "--users" mode: starts GTK, shows the window, returns once it is closed.
base::Status users_window(const SystemPaths& paths);

void refresh_accounts(const UsersWindowPtr& state);
void show_account_page(const UsersWindowPtr& state);
void set_status(const UsersWindowPtr& state, const std::string& text, bool error);

/// Runs a job: spinner and an insensitive window while it runs, then its outcome in the
/// status line and the list and page read again.
using AccountJobWork = std::function<void(JobDone)>;
void start_account_job(const UsersWindowPtr& state, const std::string& running,
                       const std::string& success, AccountJobWork work);

/// One field of a form dialog.
struct FormField {
  std::string label;
  bool hidden = false;
};

/// A modal form; the texts as typed, one per field, when accepted.
std::optional<std::vector<std::string>> run_form_dialog(GtkWindow* parent, const std::string& title,
                                                        const std::string& accept,
                                                        const std::vector<FormField>& fields,
                                                        GtkWidget* extra = nullptr);

/// The page's actions, as the buttons and entries run them.
void save_full_name(const UsersWindowPtr& state, const Account& account, const std::string& text);
void set_account_type(const UsersWindowPtr& state, const Account& account, bool admin);
void change_password(const UsersWindowPtr& state, const std::string& user);
void confirm_remove_user(const UsersWindowPtr& state, const Account& account);
void add_user(const UsersWindowPtr& state);

}  // namespace wendro::host::system
