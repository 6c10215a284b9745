/*
 * Carries messages from the link's channel into the window, on the GLib main loop. The channel's
 * wake descriptor triggers on_link_ready, which drains it: replies go to the page under their id,
 * and events update the window or its page. The window is held weakly and may go away at any time;
 * once it has, or the channel has ended, the source is removed, which frees the EventLoop and
 * closes the receiving side.
 */
#include "host/app/host_events.hpp"

#include <glib-unix.h>

#include "base/log.hpp"
#include "host/app/app_frame.hpp"
#include "host/app/gobject_ptr.hpp"
#include "host/app/page_bridge.hpp"

namespace wendro::host::app {

namespace {

using nlohmann::json;

// A missing key or a value that is not text gives an empty string, so a malformed event matches no
// type instead of throwing.
std::string event_text(const json& event, const char* key) {
  if (!event.is_object()) return {};
  auto it = event.find(key);
  return it != event.end() && it->is_string() ? it->get<std::string>() : std::string();
}

const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

struct EventLoop {
  std::shared_ptr<LinkChannel> channel;
  WeakWindow weak;
  ~EventLoop() { channel->close_receiver(); }
};

void deliver_reply(AppWindow& window, const Response& response) {
  // An id that is not an unsigned number is passed on as 0, as get would throw on text.
  std::uint64_t id = response.id.is_number_unsigned() ? response.id.get<std::uint64_t>() : 0;
  if (response.error) {
    reply_to_page(window, id, false,
                  json{{"code", response.error->code}, {"message", response.error->message}});
  } else {
    reply_to_page(window, id, true, response.result.value_or(json()));
  }
}

void link_lost(const WeakWindow& weak) {
  base::log_line("lost the connection to wendrod");
  // The SDK rejects what the page still waits for rather than letting it wait for ever.
  if (auto window = weak.lock()) {
    eval_in_page(*window, "window.__wendroLinkLost && window.__wendroLinkLost();");
  }
}

gboolean on_link_ready(gint, GIOCondition, gpointer data) {
  auto* loop = static_cast<EventLoop*>(data);
  bool ended = false;
  auto messages = loop->channel->drain(ended);
  for (auto& message : messages) {
    // Locked again for each message, since handling one, such as "preview.closed", can close the
    // window. The messages left over are then dropped.
    auto window = loop->weak.lock();
    if (!window) {
      base::log_line("lost the connection to wendrod");
      return G_SOURCE_REMOVE;
    }
    if (auto* event = std::get_if<LinkEvent>(&message)) {
      handle_host_event(*window, event->event);
    } else {
      deliver_reply(*window, std::get<LinkReply>(message).response);
    }
  }
  // Checked after the messages, so replies that came before the end still reach the page first.
  if (ended) {
    link_lost(loop->weak);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

void handle_host_event(AppWindow& window, const json& event) {
  std::string type = event_text(event, "type");
  if (type == "theme") {
    eval_in_page(window, "window.__wendroEvent && window.__wendroEvent(" +
                             proto::compact_json(event) + ");");
  } else if (type == "app.updated") {
    if (event_text(event, "app_id") == window.manifest.id && window.is_normal()) reload_app(window);
  } else if (type == "model.ready") {
    const json* ready = member(event, "ready");
    // An event without a boolean "ready" counts as true. The menu is rebuilt only when the value
    // changes.
    bool value = ready && ready->is_boolean() ? ready->get<bool>() : true;
    if (value != window.model_ready) {
      window.model_ready = value;
      build_app_menu(window);
    }
  } else if (type == "preview.closed") {
    auto job = window.preview_job();
    const json* closed = member(event, "job");
    // Only the window previewing this very job closes: with job 4 here, an event for job 5 does
    // nothing.
    if (job && closed && closed->is_number_unsigned() && closed->get<std::uint64_t>() == *job) {
      close_app_window(window);
    }
  } else if (type == "grants.changed") {
    if (event_text(event, "app_id") != window.manifest.id) return;
    const json* grants = member(event, "grants");
    const json* clipboard = grants ? member(*grants, "clipboard") : nullptr;
    // Anything but an explicit true withdraws the clipboard, including an event with no grants at
    // all.
    window.clipboard = clipboard && clipboard->is_boolean() && clipboard->get<bool>();
  }
}

void reload_app(AppWindow& window) {
  auto manifest = proto::load_manifest(window.package_dir.string());
  // On failure the window keeps its old manifest and page.
  if (!manifest) {
    base::log_line("reload: " + manifest.error().to_string());
    return;
  }
  window.manifest = std::move(*manifest);
  set_titles(window);
  gtk_widget_hide(window.info_bar);
  window.last_error.reset();
  if (window.web_view) {
    webkit_web_view_load_uri(window.web_view, start_address(window.manifest.entry).c_str());
  }
  base::log_line(window.manifest.id + ": reloaded version " + window.manifest.version);
}

void start_host_event_loop(std::shared_ptr<LinkChannel> channel, const WeakWindow& weak) {
  // Read before the channel is moved into the EventLoop, as the pointer is null afterwards.
  int fd = channel->wake_fd();
  auto* loop = new EventLoop{std::move(channel), weak};
  g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd, G_IO_IN, on_link_ready, loop,
                     [](gpointer data) { delete static_cast<EventLoop*>(data); });
}

}  // namespace wendro::host::app
