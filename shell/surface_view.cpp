/*
 * Builds the layer-shell windows and web views that show the shell's pages, and carries messages
 * both ways between page and shell. A surface is made around a window, given a web view, and then
 * loaded through begin_page_load. Pages come over the wendro scheme from the root stored with
 * their view. Their messages reach the dispatcher under the surface's name, while push_to_page
 * hands JSON to the page by running a script. Handlers find name, root and state in a context
 * attached to the view.
 */
#include "shell/surface_view.hpp"

#include <gtk-layer-shell.h>

#include "base/log.hpp"
#include "shell/dispatcher.hpp"
#include "shell/main_loop.hpp"
#include "shell/page_recovery.hpp"
#include "shell/safe_actions.hpp"
#include "shell/shell_scheme.hpp"

namespace wendro::shell {

using nlohmann::json;

namespace {

constexpr const char* kErrorScript = R"JS((function () {
  window.ipc = window.ipc || {
    postMessage: function (text) { window.webkit.messageHandlers.ipc.postMessage(String(text)); }
  };
  document.addEventListener("contextmenu", function (e) { e.preventDefault(); }, true);
  function report(message) {
    try {
      window.ipc.postMessage(JSON.stringify({ type: "__error", message: String(message) }));
    } catch (e) {}
  }
  window.addEventListener("error", function (e) {
    var text = e.message || e.error;
    if (e.filename) {
      text = text + " (" + e.filename.replace(/^wendro:\/\/shell\//, "") + ":" + e.lineno + ")";
    }
    report(text);
  });
  window.addEventListener("unhandledrejection", function (e) {
    var reason = e.reason;
    report("Unhandled promise rejection: " + (reason && reason.message ? reason.message : reason));
  });
})();)JS";

// What a web view's handlers need: its surface's name and root, and the state, weakly.
struct ViewContext {
  // Weak, so that a living view doesn't keep the state alive; handlers that need it must lock it
  // and give up if it is gone.
  WeakState state;
  std::string name;
  std::string root;
};

// One web context is made on first use and kept, so the scheme is registered once. The scheme
// handler takes the root from the requesting view, which lets surfaces with different roots share
// it.
WebKitWebContext* shell_context() {
  static WebKitWebContext* context = nullptr;
  if (context) return context;
  context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(
      context, "wendro",
      [](WebKitURISchemeRequest* request, gpointer) {
        WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
        auto* view_context =
            static_cast<ViewContext*>(g_object_get_data(G_OBJECT(view), "wendro-view"));
        const std::string root = view_context ? view_context->root : std::string("/nonexistent");
        SchemeResponse response = serve_shell_file(webkit_uri_scheme_request_get_uri(request), root);
        // g_bytes_new copies the body, because WebKit may read the stream after this handler has
        // returned and response is gone.
        GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* reply =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
        webkit_uri_scheme_response_set_status(reply, response.status,
                                              response.status == 200 ? "OK" : "Not Found");
        webkit_uri_scheme_response_set_content_type(reply, response.content_type.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const auto& [name, value] : response.headers) {
          soup_message_headers_append(headers, name.c_str(), value.c_str());
        }
        // The reply takes ownership of the headers, so they aren't released below with the rest.
        webkit_uri_scheme_response_set_http_headers(reply, headers);
        webkit_uri_scheme_request_finish_with_response(request, reply);
        g_object_unref(reply);
        g_object_unref(stream);
        g_bytes_unref(bytes);
      },
      nullptr, nullptr);
  // Shell pages are local; the scheme is secure and may be shared with nothing else.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "wendro");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "wendro");
  return context;
}

// The sender's name comes from the context given at connection, not from the message, so the text
// can't choose another surface's name. Messages arriving after the state is gone are dropped.
void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* context = static_cast<ViewContext*>(data);
  StatePtr state = context->state.lock();
  if (!state) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* text = jsc_value_to_string(value);
  const std::string message = text ? text : "";
  g_free(text);
  dispatch_ui_message(state, context->name, message);
}

// A page whose web process ended shows nothing more until it is loaded again; the load starts
// from the main loop, once WebKit is done telling of the end.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer) {
  auto* context = static_cast<ViewContext*>(g_object_get_data(G_OBJECT(view), "wendro-view"));
  const char* why = "was ended";
  if (reason == WEBKIT_WEB_PROCESS_CRASHED) why = "crashed";
  if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) why = "went over its memory limit";
  if (!context) {
    base::log_line(std::string("a page: its web process ") + why);
    return;
  }
  // The view, and the context it owns, may be destroyed before this runs, so the weak state and
  // the name are copied and the surface is looked up again. If it can't be found, nothing is
  // recovered. The bare pointer why stays valid because it points to a string literal.
  add_timeout(0, [weak = context->state, name = context->name, why] {
    StatePtr state = weak.lock();
    if (!state) return false;
    if (Surface* surface = surface_named(*state, name)) recover_page(state, *surface, why);
    return false;
  });
}

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error,
                        gpointer) {
  auto* context = static_cast<ViewContext*>(g_object_get_data(G_OBJECT(view), "wendro-view"));
  base::log_line((context ? context->name : std::string("a page")) + ": loading " +
                 (uri ? uri : "") + " failed: " + (error ? error->message : "unknown error"));
  return FALSE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const std::string uri = webkit_uri_request_get_uri(request);
    if (uri.size() >= 15 && uri.rfind("wendro://shell/", 0) == 0) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }
  return FALSE;
}

struct Placement {
  std::string_view name;
  GtkLayerShellLayer layer;
  bool top, bottom, left, right;
  int margin_left, margin_bottom;
  int width, height;  // 0: from the part's manifest; -1: unset
  int exclusive;      // 1: automatic, 0: none, -1: ignores other zones
  GtkLayerShellKeyboardMode keyboard;
};

// Values follow the field order of Placement. For osd they anchor the bottom edge alone, which
// centres it sideways, 96 pixels up, 320 by 60. Names must stay unique, since create_layer_window
// applies each matching row in turn.
constexpr Placement kPlacements[] = {
    {"panel", GTK_LAYER_SHELL_LAYER_TOP, false, true, true, true, 0, 0, -1, 0, 1,
     GTK_LAYER_SHELL_KEYBOARD_MODE_NONE},
    {"launcher", GTK_LAYER_SHELL_LAYER_TOP, false, true, true, false, 6, 6, 0, 0, 0,
     GTK_LAYER_SHELL_KEYBOARD_MODE_ON_DEMAND},
    {"desktop", GTK_LAYER_SHELL_LAYER_BACKGROUND, true, true, true, true, 0, 0, -1, -1, -1,
     GTK_LAYER_SHELL_KEYBOARD_MODE_NONE},
    {"prompt", GTK_LAYER_SHELL_LAYER_OVERLAY, false, false, false, false, 0, 0, 480, 236, 0,
     GTK_LAYER_SHELL_KEYBOARD_MODE_EXCLUSIVE},
    {"system", GTK_LAYER_SHELL_LAYER_OVERLAY, false, false, false, false, 0, 0, 600, 236, 0,
     GTK_LAYER_SHELL_KEYBOARD_MODE_EXCLUSIVE},
    {"osd", GTK_LAYER_SHELL_LAYER_OVERLAY, false, true, false, false, 0, 96, 320, 60, 0,
     GTK_LAYER_SHELL_KEYBOARD_MODE_NONE},
    {"safe", GTK_LAYER_SHELL_LAYER_OVERLAY, false, false, false, false, 0, 0, 600, 420, 0,
     GTK_LAYER_SHELL_KEYBOARD_MODE_ON_DEMAND},
};

}  // namespace

// Dumping through json quotes and escapes the name, so it is a valid JavaScript literal: panel
// gives { surface: "panel" }.
std::string injected_script(const std::string& surface_name) {
  return "window.__wendroShell = { surface: " + json(surface_name).dump() + " };\n" + kErrorScript;
}

std::shared_ptr<Surface> create_surface(const ShellState& state, std::string name,
                                        std::optional<PartDescriptor> descriptor,
                                        GtkWidget* window, std::string root) {
  auto surface = std::make_shared<Surface>();
  surface->root = std::move(root);
  // Has to be built before name is moved from below.
  surface->page = name + ".html";
  surface->name = std::move(name);
  surface->window = window;
  surface->descriptor = descriptor;
  surface->created = state.hooks.now();
  return surface;
}

// Returns the window unshown; layer-shell must be set up before the window is realized. A name
// without a row in kPlacements keeps the library's default layer, anchors and keyboard mode and
// gets no size request. A null manifest selects fixed fallback sizes.
GtkWidget* create_layer_window(const std::string& name, const proto::Manifest* manifest) {
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_decorated(window, FALSE);
  gtk_layer_init_for_window(window);
  gtk_layer_set_namespace(window, ("wendro-" + name).c_str());
  for (const Placement& p : kPlacements) {
    if (p.name != name) continue;
    gtk_layer_set_layer(window, p.layer);
    gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_TOP, p.top);
    gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_BOTTOM, p.bottom);
    gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_LEFT, p.left);
    gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_RIGHT, p.right);
    gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_LEFT, p.margin_left);
    gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_BOTTOM, p.margin_bottom);
    if (p.exclusive == 1) gtk_layer_auto_exclusive_zone_enable(window);
    if (p.exclusive == -1) gtk_layer_set_exclusive_zone(window, -1);
    gtk_layer_set_keyboard_mode(window, p.keyboard);
    if (name == "panel") {
      // Only the height is requested, since the left and right anchors already set the width.
      const int height = clamp_size(manifest ? manifest->window.height : 640, 24, 96);
      gtk_widget_set_size_request(widget, -1, height);
    } else if (name == "launcher") {
      const int width = clamp_size(manifest ? manifest->window.width : 900, 280, 900);
      const int height = clamp_size(manifest ? manifest->window.height : 640, 240, 900);
      gtk_widget_set_size_request(widget, width, height);
    } else if (p.width > 0) {
      gtk_widget_set_size_request(widget, p.width, p.height);
    }
  }
  return widget;
}

// Fills the content manager with the script and message channel, builds the view around it,
// attaches the handlers and only then loads, so the first page already has them all. On either
// error surface.webview is left as it was.
base::Status create_surface_webview(const StatePtr& state, Surface& surface,
                                    GtkWidget* container) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(
      injected_script(surface.name).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);

  // Owned by this function until g_object_set_data_full hands it to the view, so each earlier
  // return must delete it. The message signal only borrows the pointer.
  auto* context = new ViewContext{state, surface.name, surface.root};
  g_signal_connect(manager, "script-message-received::ipc", G_CALLBACK(on_script_message),
                   context);
  if (!webkit_user_content_manager_register_script_message_handler(manager, "ipc")) {
    delete context;
    g_object_unref(manager);
    return base::Error("the ipc message channel is taken")
        .context("creating the " + surface.name + " webview");
  }
  // The shell's own pages share the prompt's web process (the prompt's view is built first of
  // them): they are the shell's own code, not a part the user may change. Each keeps its own
  // content manager, so each message still names the page that sent it. A part keeps a process
  // of its own, so that a broken part fails alone and leads to safe mode.
  WebKitWebView* related = nullptr;
  if (!surface.descriptor && state->prompt && state->prompt.get() != &surface) {
    related = state->prompt->webview;
  }
  // A related view takes its web context, and with it the wendro scheme, from the prompt's view.
  // The other branch also covers a prompt that has no web view yet.
  GtkWidget* widget =
      related ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                        "user-content-manager", manager, nullptr))
              : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell_context(),
                                        "user-content-manager", manager, nullptr));
  g_object_unref(manager);
  if (!widget) {
    delete context;
    return base::Error("creating the " + surface.name + " webview");
  }
  WebKitWebView* view = WEBKIT_WEB_VIEW(widget);
  // From here the view frees the context. This must precede the load, because the scheme handler
  // reads the root through this key.
  g_object_set_data_full(G_OBJECT(view), "wendro-view", context,
                         [](gpointer data) { delete static_cast<ViewContext*>(data); });
  GdkRGBA background = {22 / 255.0, 20 / 255.0, 31 / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &background);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                   nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  // Packing takes over the widget's floating reference, so the container keeps the view alive.
  gtk_box_pack_start(GTK_BOX(container), widget, TRUE, TRUE, 0);

  surface.webview = view;
  begin_page_load(state, surface);
  return {};
}

// Each call marks the page as not ready, restarts its creation time and counts a load, even
// without a web view to navigate. Only a surface with a descriptor gets the start watchdog, armed
// again for every load.
void begin_page_load(const StatePtr& state, Surface& surface) {
  if (surface.webview) {
    std::string page = surface.page;
    while (page.rfind("./", 0) == 0) page.erase(0, 2);
    webkit_web_view_load_uri(surface.webview, ("wendro://shell/" + page).c_str());
  }
  surface.ready = false;
  surface.created = state->hooks.now();
  ++surface.load_count;
  if (surface.descriptor) arm_start_watchdog(state, *surface.descriptor);
}

// The message is lost if there is no web view or the page hasn't defined window.shell yet. The
// call returns without waiting for the script, and a script error is only logged.
void push_to_page(Surface& surface, const json& message) {
  if (!surface.webview) return;
  // Invalid UTF-8 is replaced during the dump, where json's default handler would throw.
  const std::string script = "window.shell && window.shell.receive(" +
                             message.dump(-1, ' ', false, json::error_handler_t::replace) + ");";
  webkit_web_view_evaluate_javascript(
      surface.webview, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
      nullptr,
      [](GObject* view, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (error) {
          base::log_line(std::string("evaluate_script: ") + error->message);
          g_error_free(error);
        }
        if (value) g_object_unref(value);
      },
      nullptr);
}

}  // namespace wendro::shell
