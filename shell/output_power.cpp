/*
 * Connects to the Wayland compositor for a single request, switches the matching outputs and waits
 * up to about three seconds for them to settle. The listeners fill Globals and its Output entries
 * while set_output_power dispatches events, all on the calling thread, so nothing needs a lock.
 * Binds are sent during the first roundtrip, which is why names only arrive with the second.
 * wlopm_main wraps this for the command line.
 */
#include "shell/output_power.hpp"

#include <poll.h>
#include <wayland-client.h>

#include <chrono>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "base/error.hpp"
#include "wlr-output-power-management-unstable-v1-client.h"

namespace wendro::shell {
namespace {

struct Output {
  wl_output* output = nullptr;
  std::string name;
  // Stays null for an output that didn't match; the waiting and cleanup loops use that to skip it.
  zwlr_output_power_v1* power = nullptr;
  bool answered = false;
  bool failed = false;
  std::optional<std::uint32_t> mode;  ///< none until the compositor tells
};

struct Globals {
  // Held by pointer because the listeners keep the raw Output address, which must not move when
  // the vector grows.
  std::vector<std::unique_ptr<Output>> outputs;
  zwlr_output_power_manager_v1* manager = nullptr;
};

// Only the name is used, but libwayland needs a handler for each event the bound version can send:
// a null entry aborts the process.
const wl_output_listener kOutputListener = {
    [](void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*, const char*,
       int32_t) {},
    [](void*, wl_output*, uint32_t, int32_t, int32_t, int32_t) {},
    [](void*, wl_output*) {},
    [](void*, wl_output*, int32_t) {},
    [](void* data, wl_output*, const char* name) { static_cast<Output*>(data)->name = name; },
    [](void*, wl_output*, const char*) {},
};

const zwlr_output_power_v1_listener kPowerListener = {
    [](void* data, zwlr_output_power_v1*, uint32_t mode) {
      auto* out = static_cast<Output*>(data);
      out->answered = true;
      out->mode = mode;
    },
    [](void* data, zwlr_output_power_v1*) {
      auto* out = static_cast<Output*>(data);
      out->answered = true;
      out->failed = true;
    },
};

const wl_registry_listener kRegistryListener = {
    [](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
      auto* globals = static_cast<Globals*>(data);
      // The name event came with wl_output version 4, so an output offered at a lower version
      // can't be matched and is left out, even for "*".
      if (std::strcmp(interface, wl_output_interface.name) == 0 && version >= 4) {
        auto out = std::make_unique<Output>();
        out->output = static_cast<wl_output*>(
            wl_registry_bind(registry, name, &wl_output_interface, 4));
        wl_output_add_listener(out->output, &kOutputListener, out.get());
        globals->outputs.push_back(std::move(out));
      } else if (std::strcmp(interface, zwlr_output_power_manager_v1_interface.name) == 0) {
        globals->manager = static_cast<zwlr_output_power_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_output_power_manager_v1_interface, 1));
      }
    },
    [](void*, wl_registry*, uint32_t) {},
};

}  // namespace

base::Status set_output_power(const std::string& name, bool on) {
  std::unique_ptr<wl_display, void (*)(wl_display*)> display(wl_display_connect(nullptr),
                                                             wl_display_disconnect);
  if (!display) {
    // If errno is 0 here, ENOENT still gives the message a reason.
    return base::Error(std::strerror(errno ? errno : ENOENT))
        .context("connecting to the Wayland compositor");
  }
  Globals globals;
  wl_registry* registry = wl_display_get_registry(display.get());
  wl_registry_add_listener(registry, &kRegistryListener, &globals);
  // Two roundtrips: the globals, then each output's name.
  if (wl_display_roundtrip(display.get()) < 0 || wl_display_roundtrip(display.get()) < 0) {
    return base::Error(std::strerror(errno)).context("Wayland roundtrip");
  }
  if (!globals.manager) {
    return base::Error("the compositor does not offer zwlr_output_power_manager_v1");
  }
  std::size_t matched = 0;
  for (auto& out : globals.outputs) {
    if (name != "*" && out->name != name) continue;
    ++matched;
    out->power = zwlr_output_power_manager_v1_get_output_power(globals.manager, out->output);
    zwlr_output_power_v1_add_listener(out->power, &kPowerListener, out.get());
    zwlr_output_power_v1_set_mode(out->power, on ? ZWLR_OUTPUT_POWER_V1_MODE_ON
                                                 : ZWLR_OUTPUT_POWER_V1_MODE_OFF);
  }
  if (matched == 0) return base::Error("no output named " + name);
  // Each output answers with its mode, or with `failed` when it can't be controlled; a mode
  // that stays as it was (a headless output has no power to switch) is not an error.
  const std::uint32_t wanted = on ? ZWLR_OUTPUT_POWER_V1_MODE_ON : ZWLR_OUTPUT_POWER_V1_MODE_OFF;
  // The new mode comes once the output has been committed, which may take a frame or two.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (;;) {
    bool settled = true;
    for (auto& out : globals.outputs) {
      // An empty mode compares unequal to any value, so an output that hasn't answered yet keeps
      // the loop waiting; a refused one doesn't.
      if (out->power && !out->failed && out->mode != wanted) settled = false;
    }
    if (settled || std::chrono::steady_clock::now() >= deadline) break;
    if (wl_display_flush(display.get()) < 0) {
      return base::Error(std::strerror(errno)).context("Wayland flush");
    }
    // Dispatch alone could block for good on a silent compositor. Polling 100 ms at a time gets
    // back to the deadline check, after about 30 quiet rounds at most.
    pollfd fd{wl_display_get_fd(display.get()), POLLIN, 0};
    if (::poll(&fd, 1, 100) > 0 && wl_display_dispatch(display.get()) < 0) {
      return base::Error(std::strerror(errno)).context("Wayland dispatch");
    }
  }
  base::Status status;
  for (auto& out : globals.outputs) {
    if (!out->power) continue;
    // After a timeout, an output that reported the old mode passes, and one that never reported a
    // mode fails. With several failures the last one is returned.
    if (out->failed || !out->mode) {
      status = base::Error("the compositor refused to switch " + out->name);
    }
    zwlr_output_power_v1_destroy(out->power);
  }
  for (auto& out : globals.outputs) wl_output_release(out->output);
  zwlr_output_power_manager_v1_destroy(globals.manager);
  wl_registry_destroy(registry);
  // Makes sure the destroy requests have reached the compositor before the display disconnects;
  // the status is already settled.
  wl_display_roundtrip(display.get());
  return status;
}

int wlopm_main(int argc, char** argv) {
  // Exit status 2 means wrong usage, 1 a failed switch.
  if (argc != 3 || (std::strcmp(argv[1], "--on") != 0 && std::strcmp(argv[1], "--off") != 0)) {
    std::fputs("usage: wlopm --on|--off OUTPUT|*\n", stderr);
    return 2;
  }
  base::Status done = set_output_power(argv[2], std::strcmp(argv[1], "--on") == 0);
  if (!done) {
    std::fputs(base::error_report(done.error()).c_str(), stderr);
    return 1;
  }
  return 0;
}

}  // namespace wendro::shell
