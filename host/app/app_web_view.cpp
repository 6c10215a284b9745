/*
 * Builds the web view that shows an app's page and connects it to the rest of the host.
 * build_app_web_view makes a context with its own storage and the `wendro` scheme, then a content
 * manager with the scripts and message handlers, and last the view, which is created from both.
 * From then on WebKit calls the handlers above on the main loop: scheme requests go to
 * serve_app_file, posted messages to the page bridge, and a dead web process to
 * page_process_ended. Handlers that need the window hold a boxed weak pointer to it, so a late
 * signal finds either a live window or nothing.
 */
#include "host/app/app_web_view.hpp"

#include <libsoup/soup.h>

#include "base/log.hpp"
#include "host/app/daemon_link.hpp"
#include "host/app/gobject_ptr.hpp"
#include "host/app/injected_scripts.hpp"
#include "host/app/page_bridge.hpp"

namespace wendro::host::app {

namespace {

// A page can post any JavaScript value. Anything but a string gives an empty text, so the handlers
// receive a message even then and must cope with an empty one.
std::string message_text(WebKitJavascriptResult* result) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return {};
  GCharPtr text(jsc_value_to_string(value));
  return text ? std::string(text.get()) : std::string();
}

void on_page_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  handle_page_message(*static_cast<WeakWindow*>(data), message_text(result));
}

void on_test_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  handle_test_message(*static_cast<WeakWindow*>(data), message_text(result));
}

// Answers one request for a `wendro` address: the URI and the optional range header go into a
// SchemeRequest, serve_app_file decides, and its status, type, headers and body are copied into a
// WebKit response. The context is the one boxed at registration and stays owned by the web
// context.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& context = *static_cast<SchemeContext*>(data);
  SchemeRequest req;
  req.uri = webkit_uri_scheme_request_get_uri(request);
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    // The header is missing on plain requests, and get_one then returns null, which must not be
    // assigned to a string.
    if (const char* range = soup_message_headers_get_one(headers, "range")) req.range = range;
  }
  SchemeResponse response =
      serve_app_file(req, context, [](const std::string& token, const nlohmann::json& params) {
        // Documents are not read here: serve_app_file gets this callback and decides itself
        // whether the daemon has to be asked.
        return session_call(token, "documents.read", params);
      });

  // g_bytes_new copies the body. WebKit reads the stream after this function has returned, when
  // `response` is already gone, so the stream cannot point into it.
  auto* bytes = g_bytes_new(response.body.data(), response.body.size());
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  // The stream holds its own reference to the bytes; this gives back ours.
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> reply(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(response.body.size())));
  webkit_uri_scheme_response_set_status(reply.get(), static_cast<guint>(response.status), nullptr);
  webkit_uri_scheme_response_set_content_type(reply.get(), response.content_type().c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(reply.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

// Rules on where the view may go. TRUE tells WebKit that the decision has been made here, FALSE
// leaves it to WebKit's default.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  // Must come before the cast below: a response decision is a different type and carries no
  // navigation action.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  std::string address = webkit_uri_request_get_uri(request);
  // Tested before the address is looked at, so even a `wendro` address gets no second window.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    base::log_line("blocked new window for " + address);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (allow_navigation(address)) {
    webkit_policy_decision_use(decision);
  } else {
    base::log_line("blocked navigation to " + address);
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// The end of the page's web process is answered from the main loop, once WebKit is done
// telling of it.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  // Stays as it is for any reason other than the two below, such as an end that the host asked
  // for.
  const char* why = "was ended";
  if (reason == WEBKIT_WEB_PROCESS_CRASHED) why = "crashed";
  if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) why = "went over its memory limit";
  struct Ended {
    WeakWindow window;
    std::string why;
  };
  // The idle source owns the Ended value and its destroy notify deletes it, whether or not the
  // callback ever ran. The weak pointer is copied because the signal's own box goes away with the
  // view, which may happen before the main loop gets here.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer ended) -> gboolean {
        auto* e = static_cast<Ended*>(ended);
        if (auto window = e->window.lock()) page_process_ended(window, e->why);
        // Runs once; staying installed would report the same end again and again.
        return G_SOURCE_REMOVE;
      },
      new Ended{*static_cast<WeakWindow*>(data), why},
      [](gpointer ended) { delete static_cast<Ended*>(ended); });
}

// Nothing ever opens a second window; the policy above has already said why.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The clipboard grant is the only way for scripts to reach the clipboard.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  // Other kinds of request fall through to WebKit's default handling.
  return FALSE;
}

// Adds a script that runs at document start, before the page's own scripts. Without a `world` it
// shares the page's globals; with one it sees the same DOM but has separate globals. The two null
// lists mean that no address is singled out or left out.
void add_script(WebKitUserContentManager* manager, const std::string& source,
                WebKitUserContentInjectedFrames frames, const char* world = nullptr) {
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source.c_str(), frames,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr)
            : webkit_user_script_new(source.c_str(), frames,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  // The manager keeps its own reference, so ours is released here.
  webkit_user_script_unref(script);
}

}  // namespace

bool allow_navigation(std::string_view address) {
  return (address.size() >= 9 && address.substr(0, 9) == "wendro://") || address == "about:blank";
}

base::Status build_app_web_view(const std::shared_ptr<AppWindow>& window, GtkWidget* container,
                                WebViewSetup setup) {
  // Kept in a local because g_object_new takes the raw C string, which must stay valid during both
  // uses below.
  std::string storage = setup.storage_dir.string();
  GObjectPtr<WebKitWebsiteDataManager> data_manager(WEBKIT_WEBSITE_DATA_MANAGER(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", storage.c_str(),
                   "base-cache-directory", storage.c_str(), nullptr)));
  GObjectPtr<WebKitWebContext> context(WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data_manager.get(), nullptr)));
  if (!context) return base::Error("no web context");
  // Only `setup.scheme` is moved from; `boot` and `test_spec` are still read further down. The
  // context owns the new SchemeContext and frees it through the destroy notify.
  webkit_web_context_register_uri_scheme(context.get(), "wendro", on_scheme_request,
                                         new SchemeContext(std::move(setup.scheme)),
                                         destroy_boxed_notify<SchemeContext>);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
  // Makes pages of the custom scheme count as a secure origin, as https pages do. The next call
  // lets the scheme take part in cross-origin requests.
  webkit_security_manager_register_uri_scheme_as_secure(security, "wendro");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "wendro");

  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  auto main_frame = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
  // The bridge, boot data and error catcher go into the top frame only, so an embedded frame gets
  // none of them. The clipboard lockdown goes into all frames, since any frame could otherwise try
  // the clipboard.
  add_script(content.get(), ipc_script(), main_frame);
  add_script(content.get(), boot_script(setup.boot), main_frame);
  add_script(content.get(), error_catcher_script(window->is_test()), main_frame);
  add_script(content.get(), clipboard_lockdown_script(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
  // Each connection below gets its own boxed copy. A strong pointer there would keep the window
  // state alive for as long as the view exists.
  WeakWindow weak = window;
  g_signal_connect_data(content.get(), "script-message-received::ipc", G_CALLBACK(on_page_message),
                        box(weak), destroy_boxed<WeakWindow>, GConnectFlags(0));
  // The handler is registered after its signal is connected, so no message can arrive unheard. Its
  // name must equal the detail after "::" in the signal, or messages never reach on_page_message.
  webkit_user_content_manager_register_script_message_handler(content.get(), kPageHandler);
  if (setup.test_spec) {
    // The runner lives in a world of its own, so the page can neither post its verdict nor
    // change its spec.
    add_script(content.get(), test_spec_script(*setup.test_spec), main_frame, kTestWorld);
    add_script(content.get(), test_error_collector_script(), main_frame, kTestWorld);
    add_script(content.get(), test_runner_script(), main_frame, kTestWorld);
    g_signal_connect_data(content.get(), "script-message-received::wendroTest",
                          G_CALLBACK(on_test_message), box(weak), destroy_boxed<WeakWindow>,
                          GConnectFlags(0));
    // Registered for the test world alone: scripts in the page's world do not see this handler.
    webkit_user_content_manager_register_script_message_handler_in_world(content.get(),
                                                                         kTestHandler, kTestWorld);
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);

  // The context and the content manager can be given only at construction, so both have to exist
  // by now. The new view has a floating reference, which the container takes over when it is
  // packed.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                            "user-content-manager", content.get(), "settings",
                                            settings, nullptr));
  // The view keeps its own reference to the settings.
  g_object_unref(settings);
  if (!view) return base::Error("no web view");
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect_data(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                        box(weak), destroy_boxed<WeakWindow>, GConnectFlags(0));
  gtk_box_pack_start(GTK_BOX(container), view, TRUE, TRUE, 0);
  // Borrowed: the widget tree owns the view. It is set last, so the window never points at a view
  // that failed to build.
  window->web_view = WEBKIT_WEB_VIEW(view);
  return {};
}

}  // namespace wendro::host::app
