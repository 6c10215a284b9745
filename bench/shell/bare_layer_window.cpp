// The baseline for shell_bench: one WebKitGTK view in a bottom layer-shell window, loading the
// stock panel's page from disk, as the shell's panel does. Prints "ready" on standard output when
// the page posts its ready message. Usage: bare_layer_window PAGE HEIGHT
//
// Standard input takes one command a line, so that the bench can give this window the same
// pushes it gives the shell's panel and tell the engine's own memory use apart from the shell's:
//   a JSON value   runs "window.shell && window.shell.receive(VALUE);", as the shell pushes
//   eval SCRIPT    runs SCRIPT and prints "eval: RESULT" (or "eval error: MESSAGE")
//   heap           prints "heap: in use N" (bytes), this process's malloc heap
//   call VALUE     gives VALUE to window.shell.receive through one fixed function body, the text
//                  of VALUE travelling as an argument (a push whose script text never changes)
// End of input leaves the window open. With SHELL_BENCH_MEMORY_LIMIT_MB set, the view's web
// process runs under pretended memory pressure, as the shell's does in the bench's second
// memory run.

#include <gtk-layer-shell.h>
#include <gtk/gtk.h>
#include <malloc.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/shell/fixed_push.hpp"
#include "bench/shell/memory_pressure.hpp"

namespace {

// What the shell's own injected script gives a page, and no more.
constexpr const char* kBridge = R"JS(
window.__wendroShell = { surface: "panel" };
window.ipc = { postMessage: function (text) { window.webkit.messageHandlers.ipc.postMessage(String(text)); } };
)JS";

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* text = jsc_value_to_string(value);
  if (text && std::strstr(text, "\"ready\"")) {
    std::printf("ready\n");
    std::fflush(stdout);
  }
  g_free(text);
}

// Runs `script` as the shell's push does; with a `label` the result is printed under it.
void run_script(WebKitWebView* view, const std::string& script, const char* label) {
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        const char* name = static_cast<const char*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (error) {
          if (name) std::printf("%s error: %s\n", name, error->message);
          g_error_free(error);
        } else if (name) {
          char* text = value ? jsc_value_to_string(value) : nullptr;
          std::printf("%s: %s\n", name, text ? text : "undefined");
          g_free(text);
        }
        if (value) g_object_unref(value);
        if (name) std::fflush(stdout);
      },
      const_cast<char*>(label));
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
  gchar* line = nullptr;
  gsize length = 0;
  const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) return G_SOURCE_REMOVE;
  std::string text = line ? line : "";
  g_free(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty()) return G_SOURCE_CONTINUE;
  if (text == "heap") {
    const struct mallinfo2 info = mallinfo2();
    std::printf("heap: in use %zu\n", info.uordblks + info.hblkhd);
    std::fflush(stdout);
  } else if (text.rfind("call ", 0) == 0) {
    wendro::bench::push_through_fixed_function(view, text.c_str() + 5);
  } else if (text.rfind("eval ", 0) == 0) {
    run_script(view, text.substr(5), "eval");
  } else {
    run_script(view, "window.shell && window.shell.receive(" + text + ");", nullptr);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: bare_layer_window PAGE HEIGHT\n");
    return 2;
  }
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_layer_init_for_window(window);
  gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_TOP);
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_BOTTOM, TRUE);
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_LEFT, TRUE);
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_RIGHT, TRUE);
  gtk_layer_auto_exclusive_zone_enable(window);

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(kBridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  g_signal_connect(manager, "script-message-received::ipc", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(manager, "ipc");
  WebKitWebContext* context = wendro::bench::pressured_web_context();
  GtkWidget* view = context ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                      "user-content-manager", manager, nullptr))
                            : webkit_web_view_new_with_user_content_manager(manager);
  if (context) g_object_unref(context);
  g_object_unref(manager);
  gtk_widget_set_size_request(view, -1, std::atoi(argv[2]));
  gtk_container_add(GTK_CONTAINER(window), view);
  const std::string uri = std::string("file://") + argv[1];
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
  gtk_widget_show_all(GTK_WIDGET(window));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, view);
  g_io_channel_unref(input);
  gtk_main();
  return 0;
}
