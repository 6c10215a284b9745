#include "greeter/login_form.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "accounts/text.hpp"
#include "base/error.hpp"

namespace wendro::greeter {
namespace {

/// The one message from the worker to the main loop.
struct Delivery {
  std::weak_ptr<GreeterUi> ui;
  LoginOutcome outcome;
  bool closed = false;
};

gboolean deliver(gpointer data) {
  auto* delivery = static_cast<Delivery*>(data);
  if (auto ui = delivery->ui.lock()) apply_login_result(*ui, delivery->outcome, delivery->closed);
  return G_SOURCE_REMOVE;
}

void free_delivery(gpointer data) { delete static_cast<Delivery*>(data); }

void post(std::weak_ptr<GreeterUi> ui, LoginOutcome outcome, bool closed) {
  g_idle_add_full(G_PRIORITY_DEFAULT, deliver, new Delivery{std::move(ui), std::move(outcome),
                                                            closed},
                  free_delivery);
}

/// The worker's body: owns its copy of the inputs, whose password is wiped when it returns.
void login_worker(LoginInputs inputs, std::weak_ptr<GreeterUi> ui) {
  LoginOutcome outcome;
  try {
    outcome = login_conversation(inputs.login_name, inputs.password, inputs.command);
  } catch (...) {
    // Nothing to report: the form only becomes editable again.
    post(std::move(ui), std::nullopt, true);
    return;
  }
  post(std::move(ui), std::move(outcome), false);
}

void set_form_sensitive(GreeterUi& ui, bool sensitive) {
  gtk_widget_set_sensitive(ui.login_button, sensitive);
  gtk_widget_set_sensitive(GTK_WIDGET(ui.user_entry), sensitive);
  gtk_widget_set_sensitive(GTK_WIDGET(ui.password_entry), sensitive);
}

}  // namespace

void start_login(const std::shared_ptr<GreeterUi>& ui) {
  if (ui->logging_in || ui->done) return;
  std::string_view user_text = gtk_entry_get_text(ui->user_entry);
  if (accounts::trim_unicode(user_text).empty()) {
    gtk_label_set_text(ui->message, "Enter your username.");
    gtk_widget_grab_focus(GTK_WIDGET(ui->user_entry));
    return;
  }
  int active = gtk_combo_box_get_active(GTK_COMBO_BOX(ui->session_choice));
  auto inputs = make_login_inputs(user_text, gtk_entry_get_text(ui->password_entry),
                                  ui->sessions, active);
  if (!inputs) return;

  gtk_label_set_text(ui->message, "");
  set_form_sensitive(*ui, false);
  gtk_spinner_start(ui->spinner);
  ui->logging_in = true;
  try {
    std::thread(login_worker, std::move(*inputs), std::weak_ptr<GreeterUi>(ui)).detach();
  } catch (const std::system_error&) {
    std::fputs(base::error_report(base::Error("failed to spawn thread")).c_str(), stderr);
    std::exit(1);
  }
}

void apply_login_result(GreeterUi& ui, const LoginOutcome& outcome, bool closed) {
  ui.logging_in = false;
  if (!closed && !outcome) {
    ui.done = true;
    // The main function returns after the loop, and greetd runs the started session.
    if (gtk_main_level() > 0) gtk_main_quit();
    return;
  }
  set_form_sensitive(ui, true);
  gtk_spinner_stop(ui.spinner);
  if (closed) return;
  gtk_label_set_text(ui.message, outcome->c_str());
  // The entry's buffer overwrites the deleted text, so the password does not linger.
  gtk_entry_set_text(ui.password_entry, "");
  gtk_widget_grab_focus(GTK_WIDGET(ui.password_entry));
}

}  // namespace wendro::greeter
