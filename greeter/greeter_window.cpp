/*
 * Builds the greeter's full-screen GTK window and keeps it in step with the typed user name, the
 * monitor's height, the clock and the power buttons. build_greeter_window sets up GTK and the
 * style sheet, then build_greeter_ui creates the widgets, and from then on signals and timers
 * drive everything on the main loop. Each handler carries a heap-allocated Bound with a weak
 * pointer to the one GreeterUi, locks it, and passes the work to the functions at the end. The
 * GreeterUi owns the window, so dropping its last strong pointer takes the widgets down.
 */
#include "greeter/greeter_window.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "accounts/text.hpp"
#include "avatars/draw_avatar.hpp"
#include "greeter/login_form.hpp"
#include "greeter/power.hpp"
#include "greeter/style_sheet.hpp"
#include "greeter/users.hpp"

namespace wendro::greeter {
namespace {

constexpr int kLargeAvatar = 88;
constexpr int kSmallAvatar = 56;
// Users beyond these get no button but can still type their name.
constexpr std::size_t kMaxUserButtons = 8;

/// What a handler is bound to: the UI, held weakly, and which button or verb it serves.
struct Bound {
  // A strong pointer here would form a ring: the UI owns the window, the window's widgets own
  // their handlers, and the handlers would own the UI, so it would never be freed.
  std::weak_ptr<GreeterUi> ui;
  // For a user button the place in user_button_names, for a power button the place in
  // kPowerButtons; left at 0 where the handler does not use it.
  std::size_t index = 0;
  // Set only for the confirmation timer.
  std::string verb;
};

// Two forms of the same release, because GLib passes the closure along for signals and only the
// data for timers.
void free_bound(gpointer data, GClosure*) { delete static_cast<Bound*>(data); }
void free_bound_notify(gpointer data) { delete static_cast<Bound*>(data); }

template <class Callback>
void connect(gpointer instance, const char* signal, Callback callback,
             const std::shared_ptr<GreeterUi>& ui, std::size_t index = 0) {
  // GLib owns the Bound from here and frees it when the handler is disconnected, at the latest
  // with its widget. G_CALLBACK drops the type check, so the callback's parameters must match the
  // signal's by hand, with the data last.
  g_signal_connect_data(instance, signal, G_CALLBACK(callback), new Bound{ui, index, {}},
                        free_bound, GConnectFlags{});
}

// The result must be kept for the length of the handler: it holds the UI alive even if the last
// other owner lets go meanwhile. It is null once the UI is gone.
std::shared_ptr<GreeterUi> lock(gpointer data) { return static_cast<Bound*>(data)->ui.lock(); }

int current_height(GreeterUi& ui) { return monitor_height(ui.window); }

void set_visible_if_changed(GtkWidget* widget, bool visible) {
  // The widget may be null: there is no user row with fewer than two users.
  if (widget && gtk_widget_get_visible(widget) != static_cast<gboolean>(visible))
    gtk_widget_set_visible(widget, visible);
}

// --- drawing -------------------------------------------------------------------------------

gboolean draw_large_avatar(GtkWidget*, cairo_t* cr, gpointer data) {
  if (auto ui = lock(data)) {
    avatars::draw_user_avatar(cr, ui->avatar.picture.get(), ui->avatar.display_name,
                              kLargeAvatar);
  }
  // TRUE ends the handling of the draw signal here. It is returned even when the UI has gone and
  // nothing was drawn.
  return TRUE;
}

// Needs no lock, because its data is the button's own AvatarState, which lives as long as the
// handler does.
gboolean draw_user_button_avatar(GtkWidget*, cairo_t* cr, gpointer data) {
  const auto* state = static_cast<const AvatarState*>(data);
  avatars::draw_user_avatar(cr, state->picture.get(), state->display_name, kSmallAvatar);
  return TRUE;
}

void free_avatar_state(gpointer data, GClosure*) { delete static_cast<AvatarState*>(data); }

// --- signal handlers -------------------------------------------------------------------------

void on_size_allocate(GtkWidget*, GdkRectangle*, gpointer data) {
  // Runs whenever the window is given a size, so a change of monitor or resolution is followed
  // without a handler of its own.
  if (auto ui = lock(data)) {
    int height = current_height(*ui);
    fit_clock_to_monitor(*ui, height);
    fit_card_to_monitor(*ui, height);
  }
}

void on_user_entry_changed(GtkEditable*, gpointer data) {
  if (auto ui = lock(data)) on_user_changed(*ui, current_height(*ui));
}

void on_user_entry_activate(GtkEntry*, gpointer data) {
  // Enter in the name field leads on to the password; only Enter there or the button starts the
  // log-in.
  if (auto ui = lock(data)) gtk_widget_grab_focus(GTK_WIDGET(ui->password_entry));
}

void on_login(GtkWidget*, gpointer data) {
  // Serves both the password field's "activate" and the button's "clicked". The shared pointer
  // itself is passed on, not just a reference to the UI.
  if (auto ui = lock(data)) start_login(ui);
}

void on_user_button(GtkButton*, gpointer data) {
  if (auto ui = lock(data)) on_user_picked(*ui, static_cast<Bound*>(data)->index);
}

void on_power_button(GtkButton*, gpointer data) {
  if (auto ui = lock(data)) confirm_power_action(ui, static_cast<Bound*>(data)->index);
}

gboolean on_clock_timer(gpointer data) {
  auto ui = lock(data);
  // The first tick after the UI has gone ends the timer, and GLib then frees the Bound.
  if (!ui) return G_SOURCE_REMOVE;
  tick_clock(*ui);
  return G_SOURCE_CONTINUE;
}

gboolean on_confirm_timer(gpointer data) {
  // Timers already running are not cancelled when another button is armed. Each one goes off and
  // hands in the verb it was started for, and the confirmation state decides whether that still
  // matters.
  if (auto ui = lock(data)) reset_confirmation(*ui, static_cast<Bound*>(data)->verb);
  return G_SOURCE_REMOVE;
}

// --- building --------------------------------------------------------------------------------

void add_class(GtkWidget* widget, const char* name) {
  gtk_style_context_add_class(gtk_widget_get_style_context(widget), name);
}

// `index` has to be the place that `name` takes in user_button_names, because a click passes on
// nothing but the index.
GtkWidget* user_button(const std::shared_ptr<GreeterUi>& ui, const std::string& name,
                       std::size_t index) {
  GtkWidget* button = gtk_button_new();
  add_class(button, "who");
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  GtkWidget* avatar = gtk_drawing_area_new();
  gtk_widget_set_size_request(avatar, kSmallAvatar, kSmallAvatar);
  gtk_widget_set_halign(avatar, GTK_ALIGN_CENTER);
  std::string full_name = user_full_name(ui->paths, name);
  // The picture is loaded once, while the button is built. The new AvatarState belongs to the
  // handler and is freed with it.
  g_signal_connect_data(avatar, "draw", G_CALLBACK(draw_user_button_avatar),
                        new AvatarState{user_avatar(ui->paths, name, kSmallAvatar), full_name},
                        free_avatar_state, GConnectFlags{});
  GtkWidget* label = gtk_label_new(full_name.c_str());
  gtk_label_set_max_width_chars(GTK_LABEL(label), 12);
  gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
  gtk_box_pack_start(GTK_BOX(box), avatar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(button), box);
  connect(button, "clicked", on_user_button, ui, index);
  return button;
}

// Needs ui->window and ui->sessions to be set already: the sessions fill the choice, and the
// handlers ask for the window's monitor.
GtkWidget* build_card(const std::shared_ptr<GreeterUi>& ui) {
  GtkWidget* card = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  add_class(card, "card");
  gtk_widget_set_size_request(card, 380, -1);

  GtkWidget* brand = gtk_label_new("\u2726 WendroShell");
  add_class(brand, "brand");
  gtk_box_pack_start(GTK_BOX(card), brand, FALSE, FALSE, 0);

  ui->large_avatar = gtk_drawing_area_new();
  gtk_widget_set_size_request(ui->large_avatar, kLargeAvatar, kLargeAvatar);
  gtk_widget_set_halign(ui->large_avatar, GTK_ALIGN_CENTER);
  connect(ui->large_avatar, "draw", draw_large_avatar, ui);
  gtk_box_pack_start(GTK_BOX(card), ui->large_avatar, FALSE, FALSE, 0);

  ui->user_entry = GTK_ENTRY(gtk_entry_new());
  gtk_entry_set_placeholder_text(ui->user_entry, "Username");
  gtk_box_pack_start(GTK_BOX(card), GTK_WIDGET(ui->user_entry), FALSE, FALSE, 0);

  ui->password_entry = GTK_ENTRY(gtk_entry_new());
  gtk_entry_set_placeholder_text(ui->password_entry, "Password");
  gtk_entry_set_visibility(ui->password_entry, FALSE);
  gtk_entry_set_input_purpose(ui->password_entry, GTK_INPUT_PURPOSE_PASSWORD);
  gtk_box_pack_start(GTK_BOX(card), GTK_WIDGET(ui->password_entry), FALSE, FALSE, 0);

  ui->session_choice = GTK_COMBO_BOX_TEXT(gtk_combo_box_text_new());
  // Added in the order of ui->sessions, so the active row's number is also the index of its entry.
  for (const auto& session : ui->sessions) {
    gtk_combo_box_text_append_text(ui->session_choice, session.name.c_str());
  }
  gtk_combo_box_set_active(GTK_COMBO_BOX(ui->session_choice), 0);
  // A new widget carries a floating reference, which packing hands to the card. With fewer than
  // two sessions nothing packs it, so the other branch takes that reference for the UI, and
  // session_choice_shown tells the destructor which of the two happened.
  if (ui->sessions.size() >= 2) {
    gtk_box_pack_start(GTK_BOX(card), GTK_WIDGET(ui->session_choice), FALSE, FALSE, 0);
    ui->session_choice_shown = true;
  } else {
    // Unseen, but still what the log-in reads its session from.
    g_object_ref_sink(ui->session_choice);
  }

  ui->message = GTK_LABEL(gtk_label_new(""));
  add_class(GTK_WIDGET(ui->message), "message");
  gtk_label_set_line_wrap(ui->message, TRUE);
  gtk_label_set_max_width_chars(ui->message, 40);
  gtk_box_pack_start(GTK_BOX(card), GTK_WIDGET(ui->message), FALSE, FALSE, 0);

  GtkWidget* login_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
  gtk_widget_set_halign(login_row, GTK_ALIGN_END);
  ui->spinner = GTK_SPINNER(gtk_spinner_new());
  ui->login_button = gtk_button_new_with_label("Log in");
  add_class(ui->login_button, "login");
  gtk_box_pack_start(GTK_BOX(login_row), GTK_WIDGET(ui->spinner), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(login_row), ui->login_button, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(card), login_row, FALSE, FALSE, 0);

  // Connected once the card's widgets all exist, because the "changed" handler also touches the
  // large avatar. Text set later by the program sets it off just as typing does.
  connect(ui->user_entry, "changed", on_user_entry_changed, ui);
  connect(ui->user_entry, "activate", on_user_entry_activate, ui);
  connect(ui->password_entry, "activate", on_login, ui);
  connect(ui->login_button, "clicked", on_login, ui);
  return card;
}

GtkWidget* build_power_row(const std::shared_ptr<GreeterUi>& ui, bool offer_suspend) {
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_halign(row, GTK_ALIGN_END);
  gtk_widget_set_margin_end(row, 24);
  gtk_widget_set_margin_bottom(row, 20);
  // Filled with null for all places first, so that leaving out Suspend does not shift the buttons
  // after it: an index here is always one into kPowerButtons.
  ui->power_buttons.assign(kPowerButtons.size(), nullptr);
  for (std::size_t i = 0; i < kPowerButtons.size(); ++i) {
    if (kPowerButtons[i].verb == "suspend" && !offer_suspend) continue;
    GtkWidget* button = gtk_button_new_with_label(std::string(kPowerButtons[i].label).c_str());
    add_class(button, "power");
    connect(button, "clicked", on_power_button, ui, i);
    gtk_box_pack_start(GTK_BOX(row), button, FALSE, FALSE, 0);
    ui->power_buttons[i] = GTK_BUTTON(button);
  }
  return row;
}

void restore_button(GreeterUi& ui, const PowerConfirm::Restore& restore) {
  // at() throws on an index past the end, whereas a button that was not offered is null and is
  // passed over.
  GtkButton* button = ui.power_buttons.at(restore.button);
  if (!button) return;
  gtk_button_set_label(button, restore.label.c_str());
  // Takes off the class that confirm_power_action put on, so label and look go back together.
  gtk_style_context_remove_class(gtk_widget_get_style_context(GTK_WIDGET(button)), "confirm");
}

}  // namespace

// By now the weak pointers have expired, so signals sent while the window is torn down find no UI
// and do nothing. An unpacked session choice is not among the window's children and needs its own
// release.
GreeterUi::~GreeterUi() {
  if (window) gtk_widget_destroy(window);
  if (session_choice && !session_choice_shown) g_object_unref(session_choice);
}

base::Status install_greeter_css() {
  // Holds this function's own reference. The screen takes another when the provider is added, so
  // the style outlives this scope.
  std::unique_ptr<GtkCssProvider, void (*)(gpointer)> provider(gtk_css_provider_new(),
                                                               g_object_unref);
  // Must start as null, since GLib fills it only on failure. The message is copied before the
  // error that owns it is freed.
  GError* error = nullptr;
  if (!gtk_css_provider_load_from_data(provider.get(), kGreeterCss.data(),
                                       static_cast<gssize>(kGreeterCss.size()), &error)) {
    std::string message = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return base::Error(message).context("loading the style sheet");
  }
  // Without a default screen the style is not applied, and the function still reports success.
  if (GdkScreen* screen = gdk_screen_get_default()) {
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider.get()),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  return {};
}

std::shared_ptr<GreeterUi> build_greeter_ui(const GreeterPaths& paths) {
  auto ui = std::make_shared<GreeterUi>();
  ui->paths = paths;
  // Read before the card is built, which takes its rows from this list.
  ui->sessions = list_sessions(paths);
  std::vector<std::string> users = list_login_users(paths);
  // The full number, not that of the buttons: with 12 users this is 12 while 8 buttons are shown.
  // fit_card_to_monitor needs it to tell whether there is a row.
  ui->user_count = users.size();

  ui->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  add_class(ui->window, "greeter");
  gtk_window_set_title(GTK_WINDOW(ui->window), "Log in");
  gtk_window_set_decorated(GTK_WINDOW(ui->window), FALSE);

  GtkWidget* outer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* centre = gtk_box_new(GTK_ORIENTATION_VERTICAL, 18);
  gtk_widget_set_halign(centre, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(centre, GTK_ALIGN_CENTER);
  gtk_widget_set_vexpand(centre, TRUE);

  ui->clock = gtk_label_new("");
  add_class(ui->clock, "clock");
  ui->date = gtk_label_new("");
  add_class(ui->date, "date");
  gtk_box_pack_start(GTK_BOX(centre), ui->clock, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(centre), ui->date, FALSE, FALSE, 0);

  // A single user needs no choosing, so user_row stays null and the two button lists stay empty.
  if (users.size() >= 2) {
    ui->user_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_set_halign(ui->user_row, GTK_ALIGN_CENTER);
    std::size_t shown = std::min(users.size(), kMaxUserButtons);
    for (std::size_t i = 0; i < shown; ++i) {
      GtkWidget* button = user_button(ui, users[i], i);
      gtk_box_pack_start(GTK_BOX(ui->user_row), button, FALSE, FALSE, 0);
      // The two lists grow together; on_user_picked relies on their places matching.
      ui->user_buttons.push_back(GTK_BUTTON(button));
      ui->user_button_names.push_back(users[i]);
    }
    gtk_box_pack_start(GTK_BOX(centre), ui->user_row, FALSE, FALSE, 0);
  }
  gtk_box_pack_start(GTK_BOX(centre), build_card(ui), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(outer), centre, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(outer), build_power_row(ui, probe_power()), FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(ui->window), outer);

  connect(ui->window, "size-allocate", on_size_allocate, ui);
  // Fills the labels at once; the timer's first tick comes only a second later, and until then
  // they would be empty.
  tick_clock(*ui);
  g_timeout_add_full(G_PRIORITY_DEFAULT, 1000, on_clock_timer, new Bound{ui, 0, {}},
                     free_bound_notify);

  auto last = read_last_user();
  // The remembered name counts only if it is still among the login users, and the whole list is
  // searched, not just those with a button. Otherwise the first user is taken. Setting the text
  // runs the "changed" handler, which loads the large avatar.
  if (last && std::find(users.begin(), users.end(), *last) != users.end()) {
    gtk_entry_set_text(ui->user_entry, last->c_str());
  } else if (!users.empty()) {
    gtk_entry_set_text(ui->user_entry, users.front().c_str());
  }

  gtk_widget_show_all(ui->window);
  // show_all showed what the entry's handler had hidden; apply the rules again.
  int height = current_height(*ui);
  // Both calls are needed: show_all makes the clock, the user row and the avatar visible
  // regardless of the monitor's height or an empty name.
  fit_clock_to_monitor(*ui, height);
  fit_card_to_monitor(*ui, height);
  gtk_window_fullscreen(GTK_WINDOW(ui->window));
  // With a name filled in, the password is what is left to type. The field is empty here only when
  // no login users were found.
  if (gtk_entry_get_text_length(ui->user_entry) == 0) {
    gtk_widget_grab_focus(GTK_WIDGET(ui->user_entry));
  } else {
    gtk_widget_grab_focus(GTK_WIDGET(ui->password_entry));
  }
  return ui;
}

// Returns only when the main loop ends or the setup fails.
base::Status build_greeter_window(const GreeterPaths& paths) {
  // The checking form of the call reports a missing display as false, so the caller gets an error
  // instead of the process being ended.
  if (!gtk_init_check(nullptr, nullptr)) {
    return base::Error("cannot open the display").context("initialising GTK");
  }
  WENDRO_TRY(install_greeter_css());
  // Not read again, yet it must stay: the handlers hold the UI weakly, so this pointer keeps the
  // window alive while gtk_main runs.
  auto ui = build_greeter_ui(paths);
  gtk_main();
  return {};
}

// Accepts null, in which case the default display is asked.
int monitor_height(GtkWidget* widget) {
  GdkDisplay* display = widget ? gtk_widget_get_display(widget) : gdk_display_get_default();
  // 1080 stands in when there is no display or no monitor, so callers always get a usable height.
  if (!display) return 1080;
  GdkMonitor* monitor = nullptr;
  // Null until the widget is realised. Before the window is shown, the first monitor is therefore
  // used.
  GdkWindow* window = widget ? gtk_widget_get_window(widget) : nullptr;
  if (window) monitor = gdk_display_get_monitor_at_window(display, window);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return 1080;
  GdkRectangle geometry{};
  gdk_monitor_get_geometry(monitor, &geometry);
  // In GTK's scaled pixels, not those of the device: a monitor 2160 high at scale 2 gives 1080.
  return geometry.height;
}

void fit_clock_to_monitor(GreeterUi& ui, int height) {
  bool visible = height >= kClockMinHeight;
  // The clock speaks for the date as well. That holds only while the two are shown and hidden
  // together, as here.
  if (gtk_widget_get_visible(ui.clock) != static_cast<gboolean>(visible)) {
    gtk_widget_set_visible(ui.clock, visible);
    gtk_widget_set_visible(ui.date, visible);
  }
}

void fit_card_to_monitor(GreeterUi& ui, int height) {
  // On a low monitor both parts go, whatever the name or the number of users. At exactly
  // kCardPartsMinHeight they stay.
  if (height < kCardPartsMinHeight) {
    set_visible_if_changed(ui.user_row, false);
    set_visible_if_changed(ui.large_avatar, false);
    return;
  }
  set_visible_if_changed(ui.user_row, ui.user_count >= 2);
  // A name of nothing but white space counts as none and hides the avatar.
  bool named = !accounts::trim_unicode(gtk_entry_get_text(ui.user_entry)).empty();
  set_visible_if_changed(ui.large_avatar, named);
}

void tick_clock(GreeterUi& ui) {
  GDateTime* now = g_date_time_new_now_local();
  if (!now) return;
  // The text is GLib's and is freed after the label has copied it. A failed format gives null,
  // which shows as an empty label.
  auto set = [now](GtkWidget* label, const char* format) {
    gchar* text = g_date_time_format(now, format);
    gtk_label_set_text(GTK_LABEL(label), text ? text : "");
    g_free(text);
  };
  set(ui.clock, "%H:%M");
  set(ui.date, "%A, %e %B");
  g_date_time_unref(now);
}

void on_user_changed(GreeterUi& ui, int height) {
  std::string name(accounts::trim_unicode(gtk_entry_get_text(ui.user_entry)));
  // The same rule for the avatar as in fit_card_to_monitor; a change to one has to be made in the
  // other.
  gtk_widget_set_visible(ui.large_avatar, !name.empty() && height >= kCardPartsMinHeight);
  // Runs at each change of the field, so half-typed names are looked up too. The drawing happens
  // later from the main loop and reads ui.avatar then, hence the queued redraw at the end.
  ui.avatar.picture = user_avatar(ui.paths, name, kLargeAvatar);
  ui.avatar.display_name = user_full_name(ui.paths, name);
  gtk_widget_queue_draw(ui.large_avatar);
}

void on_user_picked(GreeterUi& ui, std::size_t button) {
  // Sets off on_user_changed through the entry's signal, so the avatar follows without a call
  // here.
  gtk_entry_set_text(ui.user_entry, ui.user_button_names.at(button).c_str());
  // What was typed for one user must not be sent for another.
  gtk_entry_set_text(ui.password_entry, "");
  gtk_widget_grab_focus(GTK_WIDGET(ui.password_entry));
}

void confirm_power_action(const std::shared_ptr<GreeterUi>& ui, std::size_t button) {
  GtkButton* widget = ui->power_buttons.at(button);
  // The label as it now stands goes to click(), whose effects may later give it back in a Restore.
  // A button that was not offered has none and passes an empty text.
  const char* label = widget ? gtk_button_get_label(widget) : nullptr;
  auto effects = ui->confirm.click(button, label ? label : "");
  // Carried out before arming, so an earlier button is back to normal by the time the next one
  // asks for confirmation.
  if (effects.restore) restore_button(*ui, *effects.restore);
  if (effects.arm && ui->power_buttons.at(*effects.arm)) {
    GtkButton* armed = ui->power_buttons[*effects.arm];
    // Only a button with a confirmation text may be armed, because the text is used here without a
    // test.
    gtk_button_set_label(armed,
                         std::string(*kPowerButtons[*effects.arm].confirmation).c_str());
    add_class(GTK_WIDGET(armed), "confirm");
    // Goes off once, after kConfirmSeconds. The verb is copied into the Bound, so it does not
    // depend on what is armed by then.
    g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, kConfirmSeconds, on_confirm_timer,
        new Bound{ui, *effects.arm, std::string(kPowerButtons[*effects.arm].verb)},
        free_bound_notify);
  }
  if (effects.run) {
    // A returned message is shown under the form; without one the label keeps its text.
    if (auto message = run_power_action(*effects.run)) {
      gtk_label_set_text(ui->message, message->c_str());
    }
  }
}

void reset_confirmation(GreeterUi& ui, std::string_view verb) {
  // When there is nothing to restore, the buttons are left alone.
  if (auto restore = ui.confirm.timer_ended(verb)) restore_button(ui, *restore);
}

}  // namespace wendro::greeter
