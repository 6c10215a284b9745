/*
 * Starts one app's window: it reads options and manifest, links to the daemon, builds the frame,
 * adds the web view and runs the GTK loop. The order matters, because the link's greeting fills
 * the flags that the frame reads, and the web view is placed into the box the frame has made. The
 * app opens even without a token or a link, with daemon features switched off. One shared state,
 * owned by run_app_window, ties the steps together, and signal handlers hold weak pointers to it.
 */
#include "host/app/app_main.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <system_error>

#include "base/log.hpp"
#include "host/app/app_frame.hpp"
#include "host/app/app_web_view.hpp"
#include "host/app/app_window.hpp"
#include "host/app/boot_object.hpp"
#include "host/app/daemon_link.hpp"
#include "host/app/gobject_ptr.hpp"
#include "host/app/host_css.hpp"
#include "host/app/host_events.hpp"
#include "host/app/host_token.hpp"
#include "host/app/launch_options.hpp"
#include "host/app/test_run.hpp"
#include "proto/manifest_helpers.hpp"
#include "proto/paths.hpp"

namespace wendro::host::app {

namespace {

namespace fs = std::filesystem;

WeakWindow* weak_data(gpointer data) { return static_cast<WeakWindow*>(data); }

// The job is read without a check because build_frame connects this handler, like on_reject, only
// when there is a preview job.
void on_accept(GtkButton* button, gpointer data) {
  if (auto window = weak_data(data)->lock()) {
    decide_preview(GTK_WIDGET(button), *window->preview_job(), true, window->token);
  }
}

void on_reject(GtkButton* button, gpointer data) {
  if (auto window = weak_data(data)->lock()) {
    decide_preview(GTK_WIDGET(button), *window->preview_job(), false, window->token);
  }
}

void on_info_response(GtkInfoBar* bar, int response, gpointer data) {
  fix_it_response(bar, response, *weak_data(data));
}

// The level check matters because quitting is valid only while a main loop runs. Returning FALSE
// lets GTK go on and destroy the window, which then emits "destroy".
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
  if (gtk_main_level() > 0) gtk_main_quit();
  return FALSE;
}

void connect_weak(gpointer instance, const char* signal, GCallback callback,
                  const WeakWindow& weak) {
  g_signal_connect_data(instance, signal, callback, box(weak), destroy_boxed<WeakWindow>,
                        GConnectFlags(0));
}

}  // namespace

// The order inside is fixed: the weak pointer is stored on the window before the menu is built, as
// the menu's handlers get theirs from there, and the header and icon label exist before set_titles
// fills them. The mode, manifest, link and flags in the state must be set before the call.
void build_frame(const std::shared_ptr<AppWindow>& state) {
  AppWindow& w = *state;
  const auto& spec = w.manifest.window;
  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(w.window), spec.width, spec.height);
  gtk_window_set_resizable(GTK_WINDOW(w.window), spec.resizable);
  // The frame's dialogs and menus find the window state from the window itself.
  g_object_set_data_full(G_OBJECT(w.window), "wendro-state", box(WeakWindow(state)),
                         destroy_boxed_notify<WeakWindow>);

  w.header = gtk_header_bar_new();
  gtk_style_context_add_class(gtk_widget_get_style_context(w.header), "wendro-frame");
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(w.header), TRUE);
  // Nothing stands before the colon, so the left side has no window buttons and all three sit on
  // the right.
  gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(w.header), ":minimize,maximize,close");
  gtk_window_set_titlebar(GTK_WINDOW(w.window), w.header);

  GtkWidget* vbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(w.window), vbox);
  w.info_bar = gtk_info_bar_new();
  gtk_box_pack_start(GTK_BOX(vbox), w.info_bar, FALSE, FALSE, 0);

  w.icon_label = gtk_label_new(nullptr);
  gtk_style_context_add_class(gtk_widget_get_style_context(w.icon_label), "wendro-icon");
  gtk_header_bar_pack_start(GTK_HEADER_BAR(w.header), w.icon_label);
  set_titles(w);

  WeakWindow weak = state;
  if (w.is_normal()) {
    GtkWidget* button = gtk_menu_button_new();
    gtk_button_set_label(GTK_BUTTON(button), "✨");
    gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
    gtk_style_context_add_class(gtk_widget_get_style_context(button), "wendro-sparkle");
    // Without a connection build_app_menu returns at once, so this branch gives the button its
    // greyed look and its explanation.
    if (!w.connected()) {
      gtk_widget_set_sensitive(button, FALSE);
      gtk_widget_set_tooltip_text(button, "Not connected to wendrod");
    }
    gtk_header_bar_pack_end(GTK_HEADER_BAR(w.header), button);
    // Must be set before the next call, which finds the button through the state.
    w.menu_button = button;
    build_app_menu(w);
  } else if (w.preview_job()) {
    gtk_style_context_add_class(gtk_widget_get_style_context(w.header), "wendro-preview");
    GtkWidget* accept = gtk_button_new_with_label("Accept");
    gtk_style_context_add_class(gtk_widget_get_style_context(accept), "suggested-action");
    gtk_widget_set_tooltip_text(accept, "Install this version");
    GtkWidget* reject = gtk_button_new_with_label("Reject");
    gtk_widget_set_tooltip_text(reject, "Keep the current version");
    // pack_end puts the first one outermost.
    gtk_header_bar_pack_end(GTK_HEADER_BAR(w.header), accept);
    gtk_header_bar_pack_end(GTK_HEADER_BAR(w.header), reject);
    connect_weak(accept, "clicked", G_CALLBACK(on_accept), weak);
    connect_weak(reject, "clicked", G_CALLBACK(on_reject), weak);
  }

  gtk_info_bar_set_message_type(GTK_INFO_BAR(w.info_bar), GTK_MESSAGE_WARNING);
  w.info_label = gtk_label_new(nullptr);
  gtk_label_set_line_wrap(GTK_LABEL(w.info_label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(w.info_label), 0);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(w.info_bar))),
                    w.info_label);
  // A repair needs the daemon and an app that is neither a preview nor built in; otherwise the bar
  // offers only Dismiss. The two response codes are how fix_it_response tells the buttons apart.
  if (w.is_normal() && w.connected() && !w.builtin) {
    gtk_info_bar_add_button(GTK_INFO_BAR(w.info_bar), "Fix it", GTK_RESPONSE_ACCEPT);
  }
  gtk_info_bar_add_button(GTK_INFO_BAR(w.info_bar), "Dismiss", GTK_RESPONSE_CLOSE);
  connect_weak(w.info_bar, "response", G_CALLBACK(on_info_response), weak);
}

namespace {

// A directory that already exists is not an error, so every start can call this.
base::Status create_storage_dir(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return base::Error(ec.message()).context("creating " + path.string());
  return {};
}

}  // namespace

// Errors up to the creation of the web view return before the window is shown. A failed daemon
// link is not among them: it is logged and the start goes on.
base::Status run_app_window(const std::vector<std::string>& args) {
  WENDRO_TRY_ASSIGN(HostOptions options, parse_host_options(args));
  std::optional<std::string> token;
  if (options.token_fd) token = take_host_token(*options.token_fd);

  std::error_code ec;
  // Resolves symbolic links and relative parts, and fails when the path does not exist, so the
  // later steps all work with one absolute directory.
  fs::path package_dir = fs::canonical(options.package_dir, ec);
  if (ec) {
    return base::Error(ec.message()).context("no package at " + options.package_dir.string());
  }
  WENDRO_TRY_ASSIGN(proto::Manifest manifest, proto::load_manifest(package_dir.string()));

  auto state = std::make_shared<AppWindow>();
  state->package_dir = package_dir;
  state->token = std::move(token);
  state->mode = options.mode;
  state->manifest = std::move(manifest);
  const std::string app_id = state->manifest.id;

  // GTK derives the window's application id or class from the program name, so it has to be set
  // before GTK starts.
  g_set_prgname(proto::window_app_id(app_id).c_str());
  g_set_application_name(state->manifest.name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    return base::Error("cannot open the display").context("initialising GTK");
  }
  install_host_css();

  std::shared_ptr<LinkChannel> channel;
  nlohmann::json hello;
  if (state->token) {
    auto link = connect_host_link(*state->token);
    if (link) {
      hello = std::move(link->hello);
      // The link is split: the writer goes into the state for outgoing calls, while the channel
      // waits here until the event loop can be started.
      state->link = std::move(link->writer);
      channel = std::move(link->channel);
    } else {
      base::log_line(app_id + ": no SDK connection: " + link.error().to_string());
    }
  } else {
    base::log_line(app_id +
                   ": started without a host token on --token-fd (not by wendrod); SDK calls "
                   "will fail");
  }
  // Without a link the flags come from a null value instead of a greeting. They have to be in the
  // state before build_frame, which chooses the menu entries and the "Fix it" button by them.
  HelloFlags flags = hello_flags(state->link ? hello : nlohmann::json());
  state->builtin = flags.builtin;
  state->clipboard = flags.clipboard;
  state->model_ready = flags.model_ready;

  build_frame(state);

  fs::path base_dir =
      options.data_dir ? *options.data_dir : fs::path(proto::data_dir()) / "data" / app_id;
  // For an app with the id notes and no data option, this is data/notes/webkit below the data
  // directory. A given data option replaces everything before the last part.
  fs::path storage = base_dir / "webkit";
  WENDRO_TRY(create_storage_dir(storage));

  WebViewSetup setup;
  setup.scheme = SchemeContext{
      package_dir, proto::resource_dir("WENDRO_SDK_DIR", proto::source_tree_dir("sdk"), "sdk"),
      state->token};
  setup.storage_dir = storage;
  setup.boot = boot_object(state->manifest, options.intent, state->connected());
  if (state->is_test()) setup.test_spec = read_smoke_spec(package_dir);
  // The header bar is the title bar and not a child, so the window's child is the vertical box
  // that already holds the error bar.
  GtkWidget* vbox = gtk_bin_get_child(GTK_BIN(state->window));
  auto built = build_app_web_view(state, vbox, std::move(setup));
  if (!built) return std::move(built).error().context("creating the webview");
  webkit_web_view_load_uri(state->web_view, start_address(state->manifest.entry).c_str());

  WeakWindow weak = state;
  // Started only now that the window and web view exist for events to act on. It gets a weak
  // pointer, so it is not the loop that keeps the state alive.
  if (channel) start_host_event_loop(channel, weak);
  if (state->is_test()) arm_test_watchdog(weak);
  g_signal_connect(state->window, "delete-event", G_CALLBACK(on_delete), nullptr);
  g_signal_connect(state->window, "destroy", G_CALLBACK(quit_on_destroy), nullptr);

  gtk_widget_show_all(state->window);
  // Showing all widgets also shows the error bar, so it has to be hidden after that call and not
  // before.
  gtk_widget_hide(state->info_bar);
  base::log_line(app_id + " " + state->manifest.version + " from " + package_dir.string() + " (" +
                 describe_mode(state->mode) + ")");
  // Blocks until the loop is quit. The local shared pointer keeps the window state alive during
  // that time, which is what lets the handlers lock their weak pointers.
  gtk_main();
  return {};
}

}  // namespace wendro::host::app
