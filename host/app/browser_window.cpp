/*
 * Runs the sign-in browser as a small GTK program of its own. browser_main creates a private data
 * folder and a web context, opens the main window and stays in gtk_main until that window is
 * destroyed. Pages may open pop-ups, built by the same build_browser_window; load events track
 * where each one is and close it once the sign-in has moved on. All handlers share one
 * BrowserState on browser_main's stack, so pop-ups, views and context are taken down in that order
 * before it returns, and the folder goes last.
 */
#include "host/app/browser_window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "host/app/browser_urls.hpp"
#include "host/app/gobject_ptr.hpp"
#include "host/app/host_css.hpp"
#include "host/app/text_cut.hpp"

namespace wendro::host::app {

namespace {

namespace fs = std::filesystem;

// Milliseconds between the decision to close and the closing itself, for a pop-up and for the main
// window.
constexpr unsigned kClosePopupMs = 1200;
constexpr unsigned kCloseWindowMs = 2500;

// Follows one pop-up through the sign-in. `left_provider` is set once it has finished loading a
// page outside the provider's domains and is never cleared; `closing` keeps a second close from
// being scheduled.
struct PopupRecord {
  GtkWidget* window = nullptr;
  bool left_provider = false;
  bool closing = false;
};

// Handlers and timers hold plain pointers to this, so it must outlive the windows. `views` holds
// an extra reference to each view, which keeps it alive after its window is gone, until
// browser_main clears the list. `main_window` is null before it is built and after it is
// destroyed.
struct BrowserState {
  GObjectPtr<WebKitWebContext> context;
  fs::path data_dir;
  std::vector<GObjectPtr<WebKitWebView>> views;
  GtkWidget* main_window = nullptr;
  std::vector<std::shared_ptr<PopupRecord>> popups;
};

/// What each view's handlers know: the state, its header bar, and its pop-up record if any.
struct ViewParts {
  BrowserState* state;
  GtkWidget* window;
  GtkWidget* header;
  // Weak, so that it expires when forget_popup drops the record; empty for the main window.
  std::weak_ptr<PopupRecord> popup;
  bool is_popup;
};

// May be called more than once for the same folder: one that is already gone is no error, and
// other errors are ignored too.
void remove_data_dir(const fs::path& dir) {
  if (dir.empty()) return;
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

// Whether a live (not yet ended) child of this process is left: WebKit's network and web
// processes are ours.
bool has_live_children() {
  const std::string self = std::to_string(::getpid());
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    // Entries of /proc that are not processes have no such file to read a line from and are
    // skipped, as is a process that ended in the meantime.
    std::ifstream in(entry.path() / "stat");
    std::string text;
    if (!in || !std::getline(in, text)) continue;
    // The fields after the name (which ends at the last ')'): state, then parent.
    const auto close = text.rfind(')');
    // A process name may itself hold spaces and brackets. In "12 (a) b) S 7" the last ")" leaves "
    // S 7", so the state is S and the parent is 7.
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 1));
    std::string state, parent;
    fields >> state >> parent;
    // Z and X mark processes that have ended and can write nothing more, even if they have not
    // been waited for.
    if (parent == self && state != "Z" && state != "X") return true;
  }
  return false;
}

// A private folder of a fresh name: another user cannot have made it first or read it later.
base::Result<fs::path> make_data_dir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      (tmp && *tmp ? std::string(tmp) : std::string("/tmp")) + "/wendro-browser-XXXXXX";
  // mkdtemp replaces the X's in place and creates the folder for this user only, so `pattern`
  // holds the real path afterwards.
  if (!::mkdtemp(pattern.data())) {
    return base::errno_error("creating " + pattern, errno);
  }
  return fs::path(pattern);
}

// Declared early because on_browser_new_window calls it and it connects that handler in turn.
base::Status build_browser_window(BrowserState& state, const std::string* url,
                                  WebKitWebView* related, WebKitWebView** built = nullptr);

std::string view_uri(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri ? uri : "";
}

gboolean close_popup_later(gpointer data) {
  auto* pair = static_cast<std::pair<BrowserState*, std::weak_ptr<PopupRecord>>*>(data);
  // The user may have closed the pop-up during the delay; its record is then gone and nothing
  // happens, not even raising the main window.
  if (auto record = pair->second.lock()) {
    if (record->window) gtk_window_close(GTK_WINDOW(record->window));
    if (pair->first->main_window) gtk_window_present(GTK_WINDOW(pair->first->main_window));
  }
  return G_SOURCE_REMOVE;
}

void schedule_popup_close(BrowserState& state, const std::shared_ptr<PopupRecord>& record,
                          const char* reason) {
  // Set at once, not when the timer fires, so that further load events during the delay do not
  // start another timer.
  record->closing = true;
  base::log_line(std::string("closing the pop-up (") + reason + ")");
  using Data = std::pair<BrowserState*, std::weak_ptr<PopupRecord>>;
  g_timeout_add_full(G_PRIORITY_DEFAULT, kClosePopupMs, close_popup_later, new Data(&state, record),
                     destroy_boxed_notify<Data>);
}

gboolean close_window_later(gpointer data) {
  auto* state = static_cast<BrowserState*>(data);
  // Null when the window was closed before the timer fired.
  if (state->main_window) gtk_window_close(GTK_WINDOW(state->main_window));
  return G_SOURCE_REMOVE;
}

// Applies the URL rules to each navigation in the main window and in pop-ups alike, redirects to a
// loopback address included. Response decisions are left to WebKit.
gboolean on_browser_navigation(WebKitWebView*, WebKitPolicyDecision* decision,
                               WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  // New windows are judged when WebKit asks for the view (on_browser_new_window).
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitURIRequest* request = webkit_navigation_action_get_request(
      webkit_navigation_policy_decision_get_navigation_action(navigation));
  std::string url = webkit_uri_request_get_uri(request);
  if (is_browsable_url(url)) {
    webkit_policy_decision_use(decision);
  } else {
    base::log_line("blocked " + cut_chars(url, 120));
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void on_browser_title(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* parts = static_cast<ViewParts*>(data);
  const char* title = webkit_web_view_get_title(view);
  std::string_view trimmed = trim_space(title ? title : "");
  // A page without a title leaves the last one standing, which is "Sign in" at first.
  if (!trimmed.empty()) {
    gtk_header_bar_set_title(GTK_HEADER_BAR(parts->header), std::string(trimmed).c_str());
  }
}

// Shows the address at the start and the end of a load, but judges the sign-in's progress only
// when a load has finished, so pages that are merely passed through do not count.
void on_browser_page_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
  auto* parts = static_cast<ViewParts*>(data);
  std::string url = view_uri(view);
  std::string authority = url_authority(url);
  gtk_header_bar_set_subtitle(GTK_HEADER_BAR(parts->header), authority.c_str());
  if (event != WEBKIT_LOAD_FINISHED) return;
  BrowserState& state = *parts->state;
  if (parts->is_popup) {
    auto record = parts->popup.lock();
    if (!record) return;
    base::log_line("pop-up on " + authority);
    // A pop-up that opens on the provider's page sets nothing. If it then finishes on another
    // site, `left_provider` becomes true, and the next finished load on the provider or on
    // about:blank schedules the close.
    if (!is_provider_url(url) && url != "about:blank") {
      record->left_provider = true;
    } else if (record->left_provider && !record->closing) {
      schedule_popup_close(state, record, "back from the sign-in provider");
    }
    return;
  }
  // Reached for the main window only: when it finishes a load, pop-ups that had left the provider
  // are no longer needed.
  for (auto& record : state.popups) {
    if (record->left_provider && !record->closing) {
      schedule_popup_close(state, record, "the sign-in page moved on");
    }
  }
  // Every loopback form counts: the sign-in may finish on [::1] as well as on localhost.
  if (is_loopback_url(url)) {
    g_timeout_add(kCloseWindowMs, close_window_later, &state);
  }
}

// Answers a page's request for a new window. Null refuses it; otherwise WebKit loads the address
// into the returned view itself, which is why pop-ups get no load call here or in
// build_browser_window.
GtkWidget* on_browser_new_window(WebKitWebView* view, WebKitNavigationAction* action,
                                 gpointer data) {
  auto* parts = static_cast<ViewParts*>(data);
  std::string url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!is_browsable_url(url)) {
    base::log_line("blocked pop-up " + cut_chars(url, 120));
    return nullptr;
  }
  WebKitWebView* popup = nullptr;
  auto built = build_browser_window(*parts->state, nullptr, view, &popup);
  if (!built) {
    base::log_line("pop-up failed: " + built.error().to_string());
    return nullptr;
  }
  return GTK_WIDGET(popup);
}

// Comes when a page's script closes its own window; the view alone would leave an empty frame
// behind.
void on_view_close(WebKitWebView*, gpointer data) {
  gtk_window_close(GTK_WINDOW(static_cast<ViewParts*>(data)->window));
}

void forget_popup(GtkWidget* window, gpointer data) {
  auto* state = static_cast<BrowserState*>(data);
  // Dropping the record also ends the weak pointers to it, in ViewParts and in a waiting close
  // timer.
  std::erase_if(state->popups, [&](const auto& record) { return record->window == window; });
}

void end_browser(GtkWidget*, gpointer data) {
  auto* state = static_cast<BrowserState*>(data);
  // Cleared first, so that a timer still waiting does not close a destroyed window.
  state->main_window = nullptr;
  remove_data_dir(state->data_dir);
  // Quitting is valid only while a main loop runs, and the window can also be destroyed outside of
  // one.
  if (gtk_main_level() > 0) gtk_main_quit();
}

base::Status build_browser_window(BrowserState& state, const std::string* url,
                                  WebKitWebView* related, WebKitWebView** built) {
  // `related` is the opener. A view made from it shares its context and session, so the pop-up
  // sees the same sign-in and can talk to its opener.
  bool is_popup = related != nullptr;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), is_popup ? 620 : 980, is_popup ? 720 : 760);
  GtkWidget* header = gtk_header_bar_new();
  gtk_style_context_add_class(gtk_widget_get_style_context(header), "wendro-frame");
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header), TRUE);
  gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(header), ":minimize,maximize,close");
  gtk_header_bar_set_title(GTK_HEADER_BAR(header), "Sign in");
  GtkWidget* lock = gtk_label_new("🔒");
  gtk_widget_set_tooltip_text(
      lock, "A WendroShell browser window: the address below is the page you're on.");
  gtk_header_bar_pack_start(GTK_HEADER_BAR(header), lock);
  if (url) gtk_header_bar_set_subtitle(GTK_HEADER_BAR(header), url_authority(*url).c_str());
  gtk_window_set_title(GTK_WINDOW(window), "Sign in");
  gtk_window_set_titlebar(GTK_WINDOW(window), header);
  GtkWidget* vbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), vbox);

  std::shared_ptr<PopupRecord> record;
  if (is_popup) {
    record = std::make_shared<PopupRecord>();
    // The record must be listed before the view is made: if that fails, destroying the window runs
    // forget_popup, which removes it again.
    record->window = window;
    state.popups.push_back(record);
    g_signal_connect(window, "destroy", G_CALLBACK(forget_popup), &state);
  }
  GtkWidget* view =
      is_popup ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, nullptr))
               : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", state.context.get(),
                                         nullptr));
  if (!view) {
    gtk_widget_destroy(window);
    return base::Error("no web view").context("creating the browser view");
  }
  // An added reference for the list; the floating one goes to the box that the view is packed
  // into.
  state.views.emplace_back(WEBKIT_WEB_VIEW(g_object_ref(view)));
  auto* parts = new ViewParts{&state, window, header, record, is_popup};
  g_signal_connect_data(view, "decide-policy", G_CALLBACK(on_browser_navigation), nullptr, nullptr,
                        GConnectFlags(0));
  // `parts` is shared by this and the three connections below, but only this one frees it. A
  // second destroy notify would free it twice, and disconnecting this handler alone would leave
  // the others with a dangling pointer.
  g_signal_connect_data(view, "notify::title", G_CALLBACK(on_browser_title), parts,
                        destroy_boxed<ViewParts>, GConnectFlags(0));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_browser_page_load), parts);
  g_signal_connect(view, "create", G_CALLBACK(on_browser_new_window), parts);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), parts);
  gtk_box_pack_start(GTK_BOX(vbox), view, TRUE, TRUE, 0);
  // Only the main window ends the program when it is destroyed; closing a pop-up leaves the main
  // loop running.
  if (!is_popup) {
    g_signal_connect(window, "destroy", G_CALLBACK(end_browser), &state);
    state.main_window = window;
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url ? url->c_str() : "about:blank");
  }
  gtk_widget_show_all(window);
  if (built) *built = WEBKIT_WEB_VIEW(view);
  return {};
}

}  // namespace

base::Status browser_main(const std::string& url) {
  base::set_program_name("wendro-browser");
  // Refused before GTK starts or a folder is made, so nothing needs undoing.
  if (!is_browsable_url(url)) {
    return base::Error("refusing to open " + cut_chars(url, 80) + ": only https pages");
  }
  g_set_prgname("wendro.browser");
  g_set_application_name("Sign in");
  if (!gtk_init_check(nullptr, nullptr)) {
    return base::Error("cannot open the display").context("initialising GTK");
  }
  install_host_css();

  BrowserState state;
  WENDRO_TRY_ASSIGN(state.data_dir, make_data_dir());
  std::string dir = state.data_dir.string();
  // Data and cache both go into the private folder, so nothing of the sign-in lands in WebKit's
  // default places.
  GObjectPtr<WebKitWebsiteDataManager> data_manager(WEBKIT_WEBSITE_DATA_MANAGER(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", dir.c_str(),
                   "base-cache-directory", dir.c_str(), nullptr)));
  state.context.reset(WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data_manager.get(), nullptr)));

  auto built = build_browser_window(state, &url, nullptr);
  if (!built) {
    // end_browser is not connected yet when building the view fails, so the folder has to be
    // removed here.
    remove_data_dir(state.data_dir);
    return built;
  }
  gtk_main();
  // Pop-ups left open go with the process; their handlers point at this state.
  for (auto& record : std::vector(state.popups)) {
    // The loop runs over a copy, because destroying a window makes forget_popup erase from
    // `state.popups`.
    if (record->window) gtk_widget_destroy(record->window);
  }
  // Gives up the last references held here to the views; they have to go before the context, or
  // they would keep it and its processes alive.
  state.views.clear();
  // WebKit's network process writes the site data into the folder until it ends, which is some
  // time after the last view and the context have gone: the folder is removed only then, or it
  // would come back with the sign-in's storage in it (up to a few seconds; no longer).
  state.context.reset();
  data_manager.reset();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (has_live_children() && std::chrono::steady_clock::now() < deadline) {
    // Handles pending events without blocking, so WebKit can finish its shutdown. With the 20 ms
    // sleep, the children are checked at most about 250 times in the 5 seconds.
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // end_browser has removed the folder once already; this takes away what WebKit's processes wrote
  // after that.
  remove_data_dir(state.data_dir);
  return {};
}

}  // namespace wendro::host::app
