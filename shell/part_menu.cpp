/*
 * Builds the shell's sparkle and power buttons and carries out what the sparkle menu offers for
 * each part. sparkle_menu_entries describes the menu as plain data, build_menu turns that into GTK
 * widgets, and on_item acts on the chosen entry's action string, so a new action needs a change in
 * both the entries and on_item. Daemon calls run on a worker and their results come back on the
 * main loop. Callbacks hold the state weakly and lock it when they need it; each heap-allocated
 * context is owned by its signal connection and deleted with it.
 */
#include "shell/part_menu.hpp"

#include <cctype>
#include <ctime>

#include "base/log.hpp"
#include "proto/daemon_client.hpp"
#include "shell/main_loop.hpp"
#include "shell/safe_actions.hpp"
#include "shell/safe_markers.hpp"
#include "shell/tasks.hpp"

namespace wendro::shell {

using nlohmann::json;

namespace {

constexpr const char* kStyle =
    ".shell-sparkle { background: #16141f; border: none; border-radius: 0; color: #ece9f5; "
    "padding: 0 12px; min-width: 0; box-shadow: none; }\n"
    ".shell-sparkle:hover { background: #2a2639; }\n"
    ".shell-sparkle.shell-off label { opacity: 0.4; }\n";

// Lowers byte by byte. The cast to unsigned char is needed because tolower is undefined for
// negative values, which bytes above 127 become where char is signed.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Doesn't block: the dialog destroys itself on any response. The text goes in as an argument to
// "%s", so a percent sign in an error message isn't read as a format.
void show_shell_message(const std::string& text) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
                                             GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Shell");
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show_all(dialog);
}

// What a menu item or dialog needs: the state, weakly, and the part it is about.
struct ItemContext {
  // Weak, so that a menu or dialog left open doesn't keep the shell's state alive.
  WeakState state;
  PartDescriptor part;
  // The action on_item dispatches on; for a "Roll back" button it holds the commit to go back to.
  std::string action;
};

// GLib calls this when it frees the signal connection, so handlers must not delete the context
// themselves.
void delete_context(gpointer data, GClosure*) { delete static_cast<ItemContext*>(data); }

void start_part_change(const StatePtr& state, const PartDescriptor& part, const std::string& kind,
                       const std::string& text);

// Sends the request only when accepted, with text left after trimming and the state still there;
// otherwise the dialog just closes.
void on_change_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* item = static_cast<ItemContext*>(data);
  StatePtr strong = item->state.lock();
  if (response == GTK_RESPONSE_ACCEPT && strong) {
    GtkTextBuffer* buffer =
        gtk_text_view_get_buffer(GTK_TEXT_VIEW(g_object_get_data(G_OBJECT(dialog), "view")));
    GtkTextIter start;
    GtkTextIter end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    // g_strstrip trims inside the same buffer, so the string must be copied before g_free. For
    // example "  bigger clock " becomes "bigger clock".
    std::string trimmed = g_strstrip(text);
    g_free(text);
    if (!trimmed.empty()) start_part_change(strong, item->part, "change", trimmed);
  }
  // Last, because the text view read above goes with the dialog.
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_reset_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* item = static_cast<ItemContext*>(data);
  // The context outlives this call although the dialog goes: GObject keeps the running closure,
  // and with it the context, until the handler returns.
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (response != GTK_RESPONSE_ACCEPT) return;
  // Copies, since the worker and its callback may run after the context is gone.
  const std::string part_name = lower(item->part.display);
  const std::string package(item->part.package);
  WeakState weak = item->state;
  run_on_worker<json>(
      [package] { return proto::daemon_call("apps.reset", {{"id", package}}); },
      [weak, part_name](base::Result<json> result) {
        if (result) {
          // No backup in the reply is taken to mean there was nothing to reset. A reset that did
          // make one ends without a message.
          if (!result->is_object() || !result->contains("backup") ||
              (*result)["backup"].is_null()) {
            show_shell_message("The " + part_name + " is already the stock version.");
          }
          return;
        }
        if (StatePtr strong = weak.lock()) report_task_error(*strong, result.error());
      });
}

// Success shows nothing, and an error is reported only while the state still exists.
void call_and_report(const WeakState& state, std::string method, json params) {
  run_on_worker<json>(
      [method, params] { return proto::daemon_call(method, params); },
      [state](base::Result<json> result) {
        StatePtr strong = state.lock();
        if (!result && strong) report_task_error(*strong, result.error());
      });
}

void start_part_change(const StatePtr& state, const PartDescriptor& part, const std::string& kind,
                       const std::string& text) {
  // Widgets belong to the main loop, so the size is read here and not in the worker. It stays 0 by
  // 0 while the surface has no window.
  Surface& surface = surface_by_name(*state, part.surface);
  int width = 0, height = 0;
  if (surface.window) {
    width = gtk_widget_get_allocated_width(surface.window);
    height = gtk_widget_get_allocated_height(surface.window);
  }
  call_and_report(state, "apps.mutate", part_change_params(part, kind, text, width, height));
}

void show_change_dialog(const StatePtr& state, const PartDescriptor& part) {
  const std::string name = lower(part.display);
  GtkWidget* dialog = gtk_dialog_new_with_buttons(("Change the " + name).c_str(), nullptr,
                                                  GtkDialogFlags(0), "Cancel", GTK_RESPONSE_CANCEL,
                                                  "Change", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_box_set_spacing(GTK_BOX(area), 8);
  gtk_widget_set_margin_top(area, 12);
  gtk_widget_set_margin_bottom(area, 8);
  gtk_widget_set_margin_start(area, 12);
  gtk_widget_set_margin_end(area, 12);
  GtkWidget* label = gtk_label_new(
      ("What should change in the " + name + "? You'll see a preview before it's installed.")
          .c_str());
  gtk_widget_set_halign(label, GTK_ALIGN_START);
  gtk_box_pack_start(GTK_BOX(area), label, FALSE, FALSE, 0);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_widget_set_size_request(scroller, 440, 110);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
  GtkWidget* view = gtk_text_view_new();
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
  gtk_container_add(GTK_CONTAINER(scroller), view);
  gtk_box_pack_start(GTK_BOX(area), scroller, TRUE, TRUE, 0);
  auto* context = new ItemContext{state, part, "change"};
  g_object_set_data(G_OBJECT(dialog), "view", view);
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_change_response), context,
                        delete_context, GConnectFlags(0));
  gtk_widget_show_all(dialog);
  gtk_widget_grab_focus(view);
}

void show_reset_dialog(const StatePtr& state, const PartDescriptor& part) {
  const std::string name = lower(part.display);
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GtkDialogFlags(0), GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                             "Reset the %s to the stock version?", name.c_str());
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(dialog),
      "Your changes to it are removed (they're kept as a backup in its history store).");
  gtk_window_set_title(GTK_WINDOW(dialog), ("Reset the " + name).c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Cancel", GTK_RESPONSE_CANCEL, "Reset",
                         GTK_RESPONSE_ACCEPT, nullptr);
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_reset_response),
                        new ItemContext{state, part, "reset"}, delete_context, GConnectFlags(0));
  gtk_widget_show_all(dialog);
}

// Takes seconds since the epoch and gives local time, with the day padded to two places: 5 March
// at 9:07 becomes "Mar  5, 09:07" in an English locale. Gives an empty string when the time can't
// be converted.
std::string history_date(std::int64_t time) {
  const std::time_t t = static_cast<std::time_t>(time);
  std::tm local{};
  if (!localtime_r(&t, &local)) return "";
  char buffer[64];
  return std::strftime(buffer, sizeof buffer, "%b %e, %H:%M", &local) ? buffer : "";
}

// Rows keep the order of the history given; an empty history shows an empty list.
void show_history_dialog(const WeakState& state, const PartDescriptor& part,
                         const std::vector<HistoryEntry>& history) {
  GtkWidget* dialog = gtk_dialog_new_with_buttons(
      (std::string(part.display) + ": history").c_str(), nullptr, GtkDialogFlags(0), "Close",
      GTK_RESPONSE_CLOSE, nullptr);
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  GtkWidget* list = gtk_list_box_new();
  gtk_list_box_set_selection_mode(GTK_LIST_BOX(list), GTK_SELECTION_NONE);
  for (const HistoryEntry& entry : history) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_widget_set_margin_top(row, 8);
    gtk_widget_set_margin_bottom(row, 8);
    gtk_widget_set_margin_start(row, 10);
    gtk_widget_set_margin_end(row, 10);
    GtkWidget* texts = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    // Escapes the arguments, so a "<" or "&" in a version can't break the markup; "%%" comes out
    // as the single percent sign of the alpha value.
    gchar* markup = g_markup_printf_escaped("<b>%s</b>  <span alpha='60%%'>%s · %s</span>",
                                            entry.version.c_str(), history_date(entry.time).c_str(),
                                            entry.short_id.c_str());
    GtkWidget* title = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(title), markup);
    g_free(markup);
    gtk_widget_set_halign(title, GTK_ALIGN_START);
    GtkWidget* summary = gtk_label_new(entry.summary.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(summary), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(summary), 60);
    gtk_widget_set_halign(summary, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(texts), title, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(texts), summary, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), texts, TRUE, TRUE, 0);
    if (entry.current) {
      gtk_box_pack_end(GTK_BOX(row), gtk_label_new("Installed"), FALSE, FALSE, 0);
    } else {
      GtkWidget* button = gtk_button_new_with_label("Roll back");
      auto* item = new ItemContext{state, part, entry.commit};
      g_object_set_data(G_OBJECT(button), "dialog", dialog);
      g_signal_connect_data(
          button, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer data) {
            auto* context = static_cast<ItemContext*>(data);
            // Taken out before the dialog is destroyed, because the button and its connection,
            // which owns the context, go with it.
            const std::string package(context->part.package);
            const std::string commit = context->action;
            WeakState weak = context->state;
            gtk_widget_destroy(GTK_WIDGET(g_object_get_data(G_OBJECT(b), "dialog")));
            call_and_report(weak, "apps.rollback", {{"id", package}, {"commit", commit}});
          }),
          item, [](gpointer data, GClosure*) { delete static_cast<ItemContext*>(data); },
          GConnectFlags(0));
      gtk_box_pack_end(GTK_BOX(row), button, FALSE, FALSE, 0);
    }
    gtk_container_add(GTK_CONTAINER(list), row);
  }
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_widget_set_size_request(scroller, 560, 320);
  gtk_container_add(GTK_CONTAINER(scroller), list);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), scroller, TRUE,
                     TRUE, 0);
  gtk_widget_show_all(dialog);
}

void on_item(GtkMenuItem*, gpointer data) {
  auto* item = static_cast<ItemContext*>(data);
  // Comes before the state is locked, so it works even when the state is gone. The reason must be
  // written first: nothing after std::exit runs here.
  if (item->action == "safe-restart") {
    write_safe_mode("You asked for safe mode.");
    base::log_line("restarting into safe mode");
    std::exit(75);
  }
  StatePtr state = item->state.lock();
  if (!state) return;
  const std::string& action = item->action;
  if (action == "improve" || action == "redesign") {
    start_part_change(state, item->part, action, "");
  } else if (action == "change") {
    show_change_dialog(state, item->part);
  } else if (action == "reset") {
    show_reset_dialog(state, item->part);
  } else if (action == "history") {
    WeakState weak = state;
    // A copy for the worker and the callback: the menu item with its context may be destroyed
    // before the history arrives.
    const PartDescriptor part = item->part;
    run_on_worker<std::vector<HistoryEntry>>(
        [part] {
          return proto::daemon_call_as<std::vector<HistoryEntry>>(
              "apps.history", {{"id", std::string(part.package)}});
        },
        [weak, part](base::Result<std::vector<HistoryEntry>> result) {
          if (result) {
            show_history_dialog(weak, part, *result);
          } else {
            show_shell_message("Couldn't read the " + lower(part.display) +
                               " history: " + error_text(result.error()));
          }
        });
  } else if (action == "sign-in") {
    call_and_report(state, "apps.launch", {{"id", "settings"}});
  } else if (action == "safe-show") {
    show_safe_dialog(state);
  }
}

// Calls itself for submenus. The part is what the entries at this level act on; the top level has
// none.
GtkWidget* build_menu(const StatePtr& state, const std::vector<MenuEntry>& entries,
                      const std::optional<PartDescriptor>& part) {
  GtkWidget* menu = gtk_menu_new();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const MenuEntry& entry = entries[i];
    GtkWidget* item = entry.separator ? gtk_separator_menu_item_new()
                                      : gtk_menu_item_new_with_label(entry.label.c_str());
    if (!entry.tooltip.empty()) gtk_widget_set_tooltip_text(item, entry.tooltip.c_str());
    gtk_widget_set_sensitive(item, entry.sensitive);
    if (!entry.submenu.empty()) {
      // The submenu's part is found by its label, so the label must equal the display name
      // exactly. If two parts shared a name, the last would win.
      std::optional<PartDescriptor> row;
      for (const PartDescriptor& p : kParts) {
        if (p.display == entry.label) row = p;
      }
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build_menu(state, entry.submenu, row));
    } else if (!entry.action.empty()) {
      // Reached only by entries without a submenu. Where there is no part, kParts[0] fills the
      // field: the top-level actions (sign-in, safe-show, safe-restart) don't read it. An action
      // that uses the part must therefore sit in a part's submenu.
      g_signal_connect_data(item, "activate", G_CALLBACK(on_item),
                            new ItemContext{state, part.value_or(kParts[0]), entry.action},
                            [](gpointer data, GClosure*) {
                              delete static_cast<ItemContext*>(data);
                            },
                            GConnectFlags(0));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  return menu;
}

}  // namespace

namespace {

MenuEntry item(std::string label, std::string action, bool sensitive = true) {
  MenuEntry entry;
  entry.label = std::move(label);
  entry.action = std::move(action);
  entry.sensitive = sensitive;
  return entry;
}

MenuEntry separator() {
  MenuEntry entry;
  entry.separator = true;
  return entry;
}

}  // namespace

// In safe mode the only entry is the one that opens the safe mode dialog, whatever model_ready
// says. Otherwise, with three parts and no model ready, the result would be sign-in, separator,
// three part rows, separator and restart: seven entries, or five once the model is ready.
std::vector<MenuEntry> sparkle_menu_entries(bool model_ready, bool safe_mode) {
  if (safe_mode) return {item("🛟 Safe mode…", "safe-show")};
  std::vector<MenuEntry> entries;
  if (!model_ready) {
    entries.push_back(item("Sign in to Claude…", "sign-in"));
    // The last entry is still the sign-in one here; after the separator is pushed it wouldn't be.
    entries.back().tooltip = kSparkleNotReady;
    entries.push_back(separator());
  }
  for (const PartDescriptor& part : kParts) {
    // No action, since the row only opens its submenu, and the plain display name as label, which
    // build_menu looks the part up by.
    MenuEntry row = item(std::string(part.display), "");
    // The first three need the model and go insensitive without it; history and reset stay usable.
    row.submenu = {item("✨ Improve", "improve", model_ready),
                   item("🎨 Redesign", "redesign", model_ready),
                   item("✏️ Change…", "change", model_ready),
                   separator(),
                   item("🕘 History…", "history"),
                   item("↺ Reset to stock…", "reset")};
    entries.push_back(std::move(row));
  }
  entries.push_back(separator());
  entries.push_back(item("🛟 Restart in safe mode", "safe-restart"));
  return entries;
}

json part_change_params(const PartDescriptor& part, const std::string& kind,
                        const std::string& text, int width, int height) {
  // Each inner pair starts with a string, so the outer braces make an object, while {width,
  // height} holds two numbers and becomes an array: 1280 by 40 gives "window": [1280, 40].
  return {{"id", std::string(part.package)},
          {"kind", kind},
          {"text", text},
          {"window", {width, height}}};
}

GtkWidget* build_power_button(const StatePtr& state) {
  GtkWidget* button = gtk_button_new_with_label("⏻");
  gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
  // Shares the look of the sparkle button; build_sparkle_button loads the rules for this class.
  gtk_style_context_add_class(gtk_widget_get_style_context(button), "shell-sparkle");
  gtk_widget_set_tooltip_text(button, "Lock, log out, restart or shut down");
  // The callback data is a heap copy of the weak pointer, deleted with the connection; a click
  // after the state is gone does nothing.
  g_signal_connect_data(
      button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
        if (StatePtr strong = static_cast<WeakState*>(data)->lock()) {
          open_system_panel(strong, "power");
        }
      }),
      new WeakState(state), [](gpointer data, GClosure*) { delete static_cast<WeakState*>(data); },
      GConnectFlags(0));
  return button;
}

GtkWidget* build_sparkle_button(const StatePtr& state) {
  GtkCssProvider* provider = gtk_css_provider_new();
  if (gtk_css_provider_load_from_data(provider, kStyle, -1, nullptr)) {
    if (GdkScreen* screen = gdk_screen_get_default()) {
      gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider), 600);
    }
  }
  // The screen holds its own reference to the provider, so this one can go.
  g_object_unref(provider);
  GtkWidget* button = gtk_menu_button_new();
  gtk_button_set_label(GTK_BUTTON(button), "✨");
  gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
  gtk_menu_button_set_direction(GTK_MENU_BUTTON(button), GTK_ARROW_UP);
  gtk_style_context_add_class(gtk_widget_get_style_context(button), "shell-sparkle");
  build_sparkle_menu(state, button);
  return button;
}

// Reads model_ready and safe_reason once, so it must be called again when either changes. It sets
// dimming and tooltip in both directions and replaces the whole menu, so nothing from an earlier
// call on the same button lingers.
void build_sparkle_menu(const StatePtr& state, GtkWidget* button) {
  GtkStyleContext* style = gtk_widget_get_style_context(button);
  if (state->model_ready) {
    gtk_style_context_remove_class(style, "shell-off");
    gtk_widget_set_tooltip_text(button, kSparkleReady);
  } else {
    gtk_style_context_add_class(style, "shell-off");
    gtk_widget_set_tooltip_text(button, kSparkleNotReady);
  }
  GtkWidget* menu = build_menu(
      state, sparkle_menu_entries(state->model_ready, state->safe_reason.has_value()),
      std::nullopt);
  gtk_menu_button_set_popup(GTK_MENU_BUTTON(button), menu);
}

}  // namespace wendro::shell
