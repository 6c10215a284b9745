/*
 * Carries messages between an app's web page and the host. A posted text is parsed, then handled
 * as an error report, ignored as a forged test result, or dispatched as a call. A call is answered
 * here, or sent over the link when its method belongs to the daemon, and answers go back as a
 * script evaluated in the page under the call's id. Messages from the test runner take a separate
 * entry point, the only one here that finishes a test run. Both entry points take a weak window
 * and do nothing once it is gone.
 */
#include "host/app/page_bridge.hpp"

#include "base/log.hpp"
#include "host/app/app_frame.hpp"
#include "host/app/gobject_ptr.hpp"
#include "host/app/test_run.hpp"
#include "host/app/text_cut.hpp"

namespace wendro::host::app {

namespace {

using nlohmann::json;

constexpr int kMinWidth = 200, kMaxWidth = 4000, kMinHeight = 150, kMaxHeight = 3000;
constexpr std::size_t kMaxTitle = 200;
constexpr std::size_t kErrorBarChars = 160;

json host_error(std::string message) { return json{{"message", std::move(message)}}; }

// The page controls these objects, so a missing key, a value of another type or a non-object gives
// the fallback instead of an exception.
std::string text_or(const json& object, const char* key, std::string fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

// Items that are not strings are skipped, and the rest keep their order.
std::vector<std::string> text_items(const json& object, const char* key) {
  std::vector<std::string> out;
  if (!object.is_object()) return out;
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return out;
  for (const auto& item : *it) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

const std::string& app_id(const AppWindow& window) { return window.manifest.id; }

// The mode decides where an error goes after the log: a test run collects it for the final report,
// a preview stops at the log, and a normal window shows the error bar.
void page_error(AppWindow& window, const json& error) {
  std::string message = text_or(error, "message", "error");
  std::string stack = text_or(error, "stack", "");
  base::log_line(app_id(window) + ": page error: " + message);
  if (window.is_test()) {
    window.test_errors.push_back(message);
    return;
  }
  if (!window.is_normal()) return;
  // The message and stack are kept uncut here, while the label below gets at most 160 characters
  // of the message.
  window.last_error = std::string(trim_space(message + "\n" + stack));
  // A fix is offered only with a live link and for an app that is not built in.
  bool offer_fix = window.connected() && !window.builtin;
  gtk_label_set_text(GTK_LABEL(window.info_label),
                     error_bar_text(cut_chars(message, kErrorBarChars), offer_fix).c_str());
  gtk_widget_show_all(window.info_bar);
}

// Travels through GTK's callback pointer while the clipboard is read. The weak reference lets the
// window close in the meantime.
struct ClipboardRead {
  WeakWindow weak;
  std::uint64_t id;
};

void clipboard_text_received(GtkClipboard*, const char* text, gpointer data) {
  // Takes ownership before anything else, so the request is freed even when the window is already
  // gone.
  std::unique_ptr<ClipboardRead> read(static_cast<ClipboardRead*>(data));
  auto window = read->weak.lock();
  if (!window) return;
  // GTK passes a null text when the clipboard holds none; the page then gets a successful reply
  // with JSON null.
  reply_to_page(*window, read->id, true, text ? json(text) : json());
}

// Each branch must lead to one reply for the call's id, at once or later, since the page can match
// an answer only by that id.
void dispatch_call(const WeakWindow& weak, AppWindow& window, Call call) {
  const std::string& method = call.method;
  if (method == "window.close") {
    // The reply goes out first, while the window still has its web view.
    reply_to_page(window, call.id, true, json());
    close_app_window(window);
  } else if (method == "window.setSize") {
    int width = clamp_dimension(call.params, "width", kMinWidth, kMaxWidth);
    int height = clamp_dimension(call.params, "height", kMinHeight, kMaxHeight);
    gtk_window_resize(GTK_WINDOW(window.window), width, height);
    reply_to_page(window, call.id, true, json());
  } else if (method == "window.setTitle") {
    std::string title = cut_chars(text_or(call.params, "title", ""), kMaxTitle);
    // Outside normal mode the title stays as it is, yet the call still succeeds, so an app behaves
    // the same in a preview or test.
    if (window.is_normal()) {
      // A blank title falls back to the app's name, so a page cannot leave its window unnamed.
      if (trim_space(title).empty()) title = window.manifest.name;
      gtk_header_bar_set_title(GTK_HEADER_BAR(window.header), title.c_str());
      gtk_window_set_title(GTK_WINDOW(window.window), title.c_str());
    }
    reply_to_page(window, call.id, true, json());
  } else if (method == "clipboard.readText" || method == "clipboard.writeText") {
    if (!window.clipboard) {
      reply_to_page(window, call.id, false, host_error("this app has no clipboard permission"));
      return;
    }
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (method == "clipboard.readText") {
      // No reply here: the callback sends it once the text arrives, and it also frees this object.
      gtk_clipboard_request_text(clipboard, clipboard_text_received,
                                 new ClipboardRead{weak, call.id});
    } else {
      std::string text = text_or(call.params, "text", "");
      gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
      reply_to_page(window, call.id, true, json());
    }
  } else if (is_forwarded_method(method)) {
    if (!window.connected()) {
      reply_to_page(window, call.id, false, host_error("not connected to wendrod"));
      return;
    }
    // Only a failed send is answered here. After a successful one the answer is still to come, so
    // replying now would answer the id twice.
    auto sent = send_link_call(*window.link, call.id, method, call.params);
    if (!sent) {
      reply_to_page(window, call.id, false, host_error("wendrod: " + sent.error().to_string()));
    }
  } else {
    reply_to_page(window, call.id, false, host_error(method + " isn't available to apps"));
  }
}

}  // namespace

// The dot is part of each prefix, so "storage.get" passes while "storage" and "storageXget" do
// not. The last two names must match whole, which refuses "notify.x".
bool is_forwarded_method(std::string_view method) {
  for (std::string_view prefix :
       {"storage.", "files.", "net.", "documents.", "intents.", "settings."}) {
    if (method.substr(0, prefix.size()) == prefix) return true;
  }
  return method == "theme.get" || method == "notify";
}

int clamp_dimension(const json& params, const char* key, int min, int max) {
  if (!params.is_object()) return min;
  auto it = params.find(key);
  if (it == params.end()) return min;
  std::int64_t value;
  // The JSON library counts unsigned numbers as integers too, so they are excluded here and get
  // their own range check below.
  if (it->is_number_integer() && !it->is_number_unsigned()) {
    value = it->get<std::int64_t>();
  } else if (it->is_number_unsigned()) {
    auto u = it->get<std::uint64_t>();
    // A number too large for the signed type becomes 0 instead of wrapping, and the lower bound
    // then raises it. For a width from 200 to 4000, 18446744073709551615 gives 200, while 5000
    // gives 4000.
    value = u > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(u);
  } else {
    return min;
  }
  if (value < min) return min;
  if (value > max) return max;
  return static_cast<int>(value);
}

// The leading test makes the script do nothing in a page that has not defined the reply function.
// The value is written as JSON, so its strings arrive quoted and escaped.
std::string reply_script(std::uint64_t id, bool ok, const json& value) {
  return "window.__wendroReply && window.__wendroReply(" + std::to_string(id) + ", " +
         (ok ? "true" : "false") + ", " + proto::compact_json(value) + ");";
}

std::string error_bar_text(std::string_view message, bool offer_fix) {
  std::string text = "This app hit an error: " + std::string(message);
  if (offer_fix) text += ". Fix it?";
  return text;
}

void handle_page_message(const WeakWindow& weak, const std::string& text) {
  auto window = weak.lock();
  if (!window) return;
  json value;
  try {
    value = json::parse(text);
  } catch (const json::exception&) {
    base::log_line(app_id(*window) + ": bad message from the page");
    return;
  }
  // Errors and test results are told apart by their marker keys before the text is tried as a
  // call, because they are not shaped like one.
  if (value.is_object() && value.contains("__error")) {
    page_error(*window, value["__error"]);
    return;
  }
  if (value.is_object() && value.contains("__test")) {
    // Only the runner's own world may end a test run: a page cannot vouch for itself.
    if (window->is_test())
      base::log_line(app_id(*window) + ": ignored a test result from the page");
    return;
  }
  auto call = parse_call(text);
  if (!call) {
    base::log_line(app_id(*window) + ": bad SDK call (" + call.error().to_string() + ")");
    return;
  }
  dispatch_call(weak, *window, std::move(*call));
}

// Text that cannot be used is dropped without a log line. An error report is added to the window's
// list, and a result ends the run.
void handle_test_message(const WeakWindow& weak, const std::string& text) {
  auto window = weak.lock();
  if (!window) return;
  json value;
  try {
    value = json::parse(text);
  } catch (const json::exception&) {
    return;
  }
  if (!value.is_object()) return;
  if (value.contains("__error")) {
    page_error(*window, value["__error"]);
    return;
  }
  if (!value.contains("__test")) return;
  const json& test = value["__test"];
  // The host kept the page's errors as they were posted.
  std::vector<std::string> errors = window->test_errors;
  // Errors collected during the run come first and those listed in the runner's result follow.
  // Failures stay a separate list.
  for (auto& e : text_items(test, "errors")) errors.push_back(std::move(e));
  finish_test(*window, std::move(errors), text_items(test, "failures"));
}

void reply_to_page(AppWindow& window, std::uint64_t id, bool ok, const json& value) {
  eval_in_page(window, reply_script(id, ok, value));
}

// The evaluation is asynchronous: this returns before the script has run, and a script error shows
// up only in the log. The callback uses no window, so it may fire after the window has closed.
void eval_in_page(AppWindow& window, const std::string& script) {
  if (!window.web_view) return;
  webkit_web_view_evaluate_javascript(
      window.web_view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
      nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        GError* raw = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &raw);
        if (value) g_object_unref(value);
        if (raw) {
          GErrorPtr error(raw);
          base::log_line(std::string("evaluate_script: ") + error->message);
        }
      },
      nullptr);
}

}  // namespace wendro::host::app
