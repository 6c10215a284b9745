// The baseline for shell_bench: one WebKitGTK view in a bottom layer-shell window, loading the
// stock panel's page from disk, as the shell's panel does. Prints "ready" on standard output when
// the page posts its ready message. Usage: bare_layer_window PAGE HEIGHT

#include <gtk-layer-shell.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(manager);
  g_object_unref(manager);
  gtk_widget_set_size_request(view, -1, std::atoi(argv[2]));
  gtk_container_add(GTK_CONTAINER(window), view);
  const std::string uri = std::string("file://") + argv[1];
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
  gtk_widget_show_all(GTK_WIDGET(window));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_main();
  return 0;
}
