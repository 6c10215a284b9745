/*
 * Turns clicks in an app window's frame into calls to the daemon, and shows the dialogs that go
 * with them. Menu items and dialogs carry a weak pointer to the window state, taken from the GTK
 * window by weak_of, and their handlers lock it and do nothing when the state is gone. Changes,
 * history, roll back and reset also need the host token and are skipped without one. Dialogs are
 * modal but do not block: they are shown, the function returns, and a response handler finishes
 * the work. Errors end in a message dialog, or in the log where no message is shown.
 */
#include "host/app/app_frame.hpp"

#include <ctime>

#include "base/log.hpp"
#include "host/app/gobject_ptr.hpp"
#include "host/app/text_cut.hpp"

namespace wendro::host::app {

namespace {

using nlohmann::json;

// GLib allocates the escaped string, so GCharPtr holds it while the return value copies it. An
// ampersand, for example, becomes its entity.
std::string markup_escape(const std::string& text) {
  GCharPtr escaped(g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size())));
  return escaped.get();
}

// The fallback covers three cases: the value is not an object, the key is missing, or the member
// is not a string. Daemon replies of an unexpected shape therefore do not throw here.
std::string member_text(const json& object, const char* key, std::string fallback = "") {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Formats the entry's Unix time in the local time zone. A missing or non-integer time counts as 0,
// so it shows the epoch, "Jan  1, 00:00" in UTC, while a time that cannot be represented gives an
// empty string.
std::string local_time(const json& entry) {
  std::int64_t seconds = 0;
  if (entry.is_object()) {
    auto it = entry.find("time");
    if (it != entry.end() && it->is_number_integer()) {
      // The JSON library also reports unsigned numbers as integers. One above INT64_MAX would turn
      // negative in the conversion below, so it is refused first.
      if (it->is_number_unsigned() && it->get<std::uint64_t>() > INT64_MAX) {
        return "";
      }
      seconds = it->get<std::int64_t>();
    }
  }
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // The conversion returns null when the year does not fit into the tm structure, as with a huge
  // number of seconds.
  if (!localtime_r(&t, &tm)) return "";
  char buffer[64];
  if (std::strftime(buffer, sizeof buffer, "%b %e, %H:%M", &tm) == 0) return "";
  return buffer;
}

// Connects a signal whose handler needs the window state, through a weak pointer it owns.
template <class F>
void on_signal(gpointer instance, const char* signal, F handler_fn, const WeakWindow& weak) {
  // Each connection owns its own boxed copy, and GLib passes it to destroy_boxed when the handler
  // goes away. Rebuilding the menu therefore frees the old copies along with the old items.
  g_signal_connect_data(instance, signal, G_CALLBACK(handler_fn), box(weak),
                        destroy_boxed<WeakWindow>, GConnectFlags(0));
}

// The returned shared pointer keeps the state alive while a handler runs, even if the window
// closes meanwhile. It is null once the state is gone.
std::shared_ptr<AppWindow> from(gpointer data) { return static_cast<WeakWindow*>(data)->lock(); }

void on_improve(GtkMenuItem*, gpointer data) {
  if (auto w = from(data)) request_change(*w, "improve", "");
}
void on_redesign(GtkMenuItem*, gpointer data) {
  if (auto w = from(data)) request_change(*w, "redesign", "");
}
void on_change(GtkMenuItem*, gpointer data) {
  if (auto w = from(data)) show_change_dialog(*w);
}
void on_history(GtkMenuItem*, gpointer data) {
  if (auto w = from(data)) show_history_dialog(*w);
}
void on_reset(GtkMenuItem*, gpointer data) {
  if (auto w = from(data)) confirm_reset(*w);
}
// Needs no window state, so it is connected without data.
void on_sign_in(GtkMenuItem*, gpointer) { open_settings_app(); }

GtkWidget* menu_item(GtkWidget* menu, const char* label, bool sensitive) {
  GtkWidget* item = gtk_menu_item_new_with_label(label);
  gtk_widget_set_sensitive(item, sensitive);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  return item;
}

WeakWindow weak_of(AppWindow& window);

}  // namespace

// The window state is always owned by a shared pointer made in the app mode's start.
namespace {
// Callers hold only a reference, but handlers that run later need a weak pointer. build_frame
// stores one on the GTK window under this key; without it the result is empty and the handlers do
// nothing.
WeakWindow weak_of(AppWindow& window) {
  auto* weak = static_cast<WeakWindow*>(g_object_get_data(G_OBJECT(window.window), "wendro-state"));
  return weak ? *weak : WeakWindow();
}
}  // namespace

// Needs the window, header and icon label to exist already. In a preview, an app named Notes at
// version 1.2 is titled "Preview: Notes 1.2", so it can be told apart from the installed one.
void set_titles(AppWindow& window) {
  const auto& manifest = window.manifest;
  std::string title = manifest.name;
  if (window.preview_job()) title = "Preview: " + manifest.name + " " + manifest.version;
  gtk_header_bar_set_title(GTK_HEADER_BAR(window.header), title.c_str());
  gtk_window_set_title(GTK_WINDOW(window.window), title.c_str());
  if (window.preview_job()) {
    gtk_header_bar_set_subtitle(GTK_HEADER_BAR(window.header),
                                "The new version, on a copy of your data");
  }
  std::string icon = manifest.icon ? *manifest.icon : "▢";
  gtk_label_set_text(GTK_LABEL(window.icon_label), icon.c_str());
}

// Can be called again whenever model_ready changes, because the button's look and the whole menu
// are made anew from the current state. It returns early without a menu button, which build_frame
// makes in normal mode only, or without a connection, since the entries lead to daemon calls.
void build_app_menu(AppWindow& window) {
  if (!window.menu_button || !window.connected()) return;
  GtkWidget* button = window.menu_button;
  GtkStyleContext* style = gtk_widget_get_style_context(button);
  if (window.model_ready) {
    gtk_style_context_remove_class(style, "wendro-off");
    gtk_widget_set_tooltip_text(button, "Improve, redesign or change this app");
  } else {
    gtk_style_context_add_class(style, "wendro-off");
    gtk_widget_set_tooltip_text(button, kSignInText);
  }
  WeakWindow weak = weak_of(window);
  GtkWidget* menu = gtk_menu_new();
  // Without a model the three change entries below stay visible but greyed out, and a sign-in
  // entry is put above them. History and reset need no model and stay usable.
  if (!window.model_ready) {
    GtkWidget* sign_in = menu_item(menu, "Sign in to Claude…", true);
    gtk_widget_set_tooltip_text(sign_in, kSignInText);
    g_signal_connect(sign_in, "activate", G_CALLBACK(on_sign_in), nullptr);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
  }
  on_signal(menu_item(menu, "✨ Improve", window.model_ready), "activate", on_improve, weak);
  on_signal(menu_item(menu, "🎨 Redesign", window.model_ready), "activate", on_redesign, weak);
  on_signal(menu_item(menu, "✏️ Change…", window.model_ready), "activate", on_change, weak);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
  on_signal(menu_item(menu, "🕘 History…", true), "activate", on_history, weak);
  if (window.builtin) {
    on_signal(menu_item(menu, "↺ Reset to stock…", true), "activate", on_reset, weak);
  }
  gtk_widget_show_all(menu);
  // Setting the popup replaces the menu from an earlier call.
  gtk_menu_button_set_popup(GTK_MENU_BUTTON(button), menu);
}

// The kind is improve, redesign, change or repair; the text is empty for the first two. The window
// size goes along as a two-element array, for example [800, 600]. Only a failure to start is
// reported here; the successful reply is not used.
void request_change(AppWindow& window, const std::string& kind, const std::string& text) {
  if (!window.token) return;
  json params = {{"kind", kind},
                 {"text", text},
                 {"token", *window.token},
                 {"window",
                  {gtk_widget_get_allocated_width(window.window),
                   gtk_widget_get_allocated_height(window.window)}}};
  auto result = frame_call("apps.mutate", params);
  if (!result) show_message(window, "Couldn't start: " + result.error().to_string());
}

namespace {

// The buffer is borrowed from the text view inside the dialog, so it may be used only while the
// dialog exists.
struct ChangeDialog {
  WeakWindow weak;
  GtkTextBuffer* buffer;
};

// Accepting with only white space in the field closes the dialog like Cancel and sends nothing.
void on_change_response(GtkDialog* dialog, int response, gpointer data) {
  auto* state = static_cast<ChangeDialog*>(data);
  if (response == GTK_RESPONSE_ACCEPT) {
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(state->buffer, &start, &end);
    GCharPtr raw(gtk_text_buffer_get_text(state->buffer, &start, &end, FALSE));
    std::string text(trim_space(raw.get()));
    auto window = state->weak.lock();
    if (!text.empty() && window) {
      // The text is already copied out of the buffer, so the dialog can go first. An error message
      // from the request then does not appear on top of a dialog that is finished.
      gtk_widget_destroy(GTK_WIDGET(dialog));
      request_change(*window, "change", text);
      return;
    }
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace

void show_change_dialog(AppWindow& window) {
  std::string name = window.manifest.name;
  GtkWidget* dialog = gtk_dialog_new_with_buttons(
      ("Change " + name).c_str(), GTK_WINDOW(window.window),
      GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), "Cancel",
      GTK_RESPONSE_CANCEL, "Change", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_box_set_spacing(GTK_BOX(area), 8);
  gtk_widget_set_margin_top(area, 12);
  gtk_widget_set_margin_bottom(area, 8);
  gtk_widget_set_margin_start(area, 12);
  gtk_widget_set_margin_end(area, 12);
  GtkWidget* label = gtk_label_new(("What should change in " + name + "?").c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_box_pack_start(GTK_BOX(area), label, FALSE, FALSE, 0);
  GtkWidget* text_view = gtk_text_view_new();
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(text_view), GTK_WRAP_WORD_CHAR);
  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
  gtk_widget_set_size_request(scrolled, 440, 110);
  gtk_container_add(GTK_CONTAINER(scrolled), text_view);
  gtk_box_pack_start(GTK_BOX(area), scrolled, TRUE, TRUE, 0);
  // The signal connection owns this state and frees it with the dialog's handler, whichever way
  // the dialog is closed.
  auto* state =
      new ChangeDialog{weak_of(window), gtk_text_view_get_buffer(GTK_TEXT_VIEW(text_view))};
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_change_response), state,
                        destroy_boxed<ChangeDialog>, GConnectFlags(0));
  gtk_widget_show_all(dialog);
  gtk_widget_grab_focus(text_view);
}

// The result is Pango markup: the version in bold, then the time and the short text dimmed. Each
// value is escaped, because a bare ampersand or angle bracket in one of them would make the label
// reject the whole string. A missing version shows as a question mark.
std::string history_heading(const json& entry) {
  std::string version = member_text(entry, "version", "?");
  return "<b>" + markup_escape(version) + "</b>  <span alpha='60%'>" +
         markup_escape(local_time(entry)) + " · " + markup_escape(member_text(entry, "short")) +
         "</span>";
}

namespace {

// Everything one Roll back button needs, copied per row. The dialog pointer is not owned; it holds
// because the button lives inside that dialog.
struct RollBack {
  std::string token;
  std::string commit;
  GtkWidget* dialog;
  WeakWindow weak;
};

// The dialog closes whether or not the call succeeded, and an error is then shown on the app
// window. Destroying the dialog also destroys the clicked button, but GLib keeps the running
// handler's data until it returns, so the request can still be read afterwards.
void roll_back(const RollBack& request) {
  auto result = frame_call("apps.rollback", {{"commit", request.commit}, {"token", request.token}});
  gtk_widget_destroy(request.dialog);
  if (!result) {
    if (auto window = request.weak.lock()) {
      show_message(*window, "Couldn't roll back: " + result.error().to_string());
    }
  }
}

void on_roll_back(GtkButton*, gpointer data) { roll_back(*static_cast<RollBack*>(data)); }

}  // namespace

void show_history_dialog(AppWindow& window) {
  if (!window.token) return;
  // The history is fetched before any widget is made, so a failure leaves no empty dialog behind.
  auto result = frame_call("apps.history", {{"token", *window.token}});
  if (!result) {
    show_message(window, "Couldn't read the history: " + result.error().to_string());
    return;
  }
  GtkWidget* dialog = gtk_dialog_new_with_buttons(
      (window.manifest.name + ": history").c_str(), GTK_WINDOW(window.window),
      GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), "Close",
      GTK_RESPONSE_CLOSE, nullptr);
  // The first signal argument is the dialog itself, so gtk_widget_destroy can serve as the handler
  // directly; the further arguments are ignored.
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  GtkWidget* list = gtk_list_box_new();
  gtk_list_box_set_selection_mode(GTK_LIST_BOX(list), GTK_SELECTION_NONE);
  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_widget_set_size_request(scrolled, 560, 320);
  gtk_container_add(GTK_CONTAINER(scrolled), list);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), scrolled, TRUE, TRUE,
                     0);
  // A reply that is not an array is treated as an empty history.
  const json entries = result->is_array() ? *result : json::array();
  for (const auto& entry : entries) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_widget_set_margin_top(row, 8);
    gtk_widget_set_margin_bottom(row, 8);
    gtk_widget_set_margin_start(row, 10);
    gtk_widget_set_margin_end(row, 10);
    GtkWidget* texts = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    GtkWidget* heading = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(heading), history_heading(entry).c_str());
    gtk_label_set_xalign(GTK_LABEL(heading), 0);
    GtkWidget* summary = gtk_label_new(member_text(entry, "summary").c_str());
    gtk_label_set_xalign(GTK_LABEL(summary), 0);
    gtk_label_set_line_wrap(GTK_LABEL(summary), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(summary), 60);
    gtk_box_pack_start(GTK_BOX(texts), heading, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(texts), summary, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), texts, TRUE, TRUE, 0);
    // The value is first fetched as plain JSON to check its type, because asking for a bool throws
    // when the member holds, say, a string. Anything but a true boolean gives the row a Roll back
    // button.
    bool current = entry.is_object() && entry.value("current", json(false)).is_boolean() &&
                   entry.value("current", false);
    if (current) {
      gtk_box_pack_end(GTK_BOX(row), gtk_label_new("Installed"), FALSE, FALSE, 0);
    } else {
      GtkWidget* button = gtk_button_new_with_label("Roll back");
      auto* request =
          new RollBack{*window.token, member_text(entry, "commit"), dialog, weak_of(window)};
      g_signal_connect_data(button, "clicked", G_CALLBACK(on_roll_back), request,
                            destroy_boxed<RollBack>, GConnectFlags(0));
      gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
      gtk_box_pack_end(GTK_BOX(row), button, FALSE, FALSE, 0);
    }
    gtk_container_add(GTK_CONTAINER(list), row);
  }
  gtk_widget_show_all(dialog);
}

namespace {

// The dialog is destroyed first for every response. The boxed weak pointer stays valid until this
// handler returns, so it can be locked afterwards.
void on_reset_response(GtkDialog* dialog, int response, gpointer data) {
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (response != GTK_RESPONSE_ACCEPT) return;
  auto window = static_cast<WeakWindow*>(data)->lock();
  if (!window || !window->token) return;
  auto result = frame_call("apps.reset", {{"token", *window->token}});
  if (!result) {
    show_message(*window, "Couldn't reset: " + result.error().to_string());
    return;
  }
  auto backup = result->is_object() ? result->find("backup") : result->end();
  // A reply without a backup means there were no changes to put aside, hence the message. The
  // object check comes first, so the iterator is not looked at for other kinds of reply.
  if (!result->is_object() || backup == result->end() || backup->is_null()) {
    show_message(*window, "This is already the stock version.");
  }
}

}  // namespace

void confirm_reset(AppWindow& window) {
  const std::string& name = window.manifest.name;
  // The text is passed through a "%s" format, since an app name containing a percent sign would
  // otherwise be read as a format directive.
  GtkWidget* dialog = gtk_message_dialog_new(
      GTK_WINDOW(window.window), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
      ("Reset " + name + " to the stock version?").c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), ("Reset " + name).c_str());
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(dialog), "%s",
      "Your changes to the app are removed (they're kept as a backup in its history store). "
      "Your documents and the app's data are not touched.");
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Cancel", GTK_RESPONSE_CANCEL, "Reset",
                         GTK_RESPONSE_ACCEPT, nullptr);
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_reset_response), box(weak_of(window)),
                        destroy_boxed<WeakWindow>, GConnectFlags(0));
  gtk_widget_show_all(dialog);
}

// The button is greyed out before the call, so a second click cannot send the same decision twice.
// A missing token is sent as JSON null, and a failure is only logged.
void decide_preview(GtkWidget* button, std::uint64_t job, bool accept,
                    const std::optional<std::string>& token) {
  gtk_widget_set_sensitive(button, FALSE);
  const char* method = accept ? "mutation.accept" : "mutation.reject";
  auto result = frame_call(method, {{"id", job}, {"token", token ? json(*token) : json()}});
  if (!result) base::log_line(std::string(method) + ": " + result.error().to_string());
}

// Any answer hides the bar. Only "Fix it" goes further, sending the last recorded error as the
// text of a repair request; without a recorded error nothing is sent.
void fix_it_response(GtkInfoBar* bar, int response, const WeakWindow& weak) {
  gtk_widget_hide(GTK_WIDGET(bar));
  if (response != GTK_RESPONSE_ACCEPT) return;
  auto window = weak.lock();
  if (!window || !window->last_error) return;
  request_change(*window, "repair", *window->last_error);
}

void open_settings_app() {
  auto result = frame_call("apps.launch", {{"id", "settings"}});
  if (!result) base::log_line("opening Settings: " + result.error().to_string());
}

// Returns as soon as the dialog is shown; the response handler destroys it later.
void show_message(AppWindow& window, const std::string& text) {
  GtkWidget* dialog = gtk_message_dialog_new(
      GTK_WINDOW(window.window), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), window.manifest.name.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show_all(dialog);
}

}  // namespace wendro::host::app
