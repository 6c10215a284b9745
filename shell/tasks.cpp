/*
 * Runs the shell's slow work (daemon calls, tray tools, media keys and safe mode repairs) on
 * workers and applies each outcome to the shell state in a completion callback. A task hands its
 * worker only copied values, and its callback locks a weak reference before it touches the state,
 * so work that finishes after the shell state is gone changes nothing there. Most tasks are
 * independent, but saves of the do-not-disturb flag and media keys are run one at a time through
 * flags and pending values kept in the state. Failures end up as page messages, log lines or both,
 * depending on the task.
 */
#include "shell/tasks.hpp"

#include <algorithm>
#include <variant>

#include "base/log.hpp"
#include "proto/daemon_client.hpp"
#include "shell/main_loop.hpp"
#include "shell/safe_actions.hpp"
#include "shell/text_forms.hpp"

namespace wendro::shell {

using nlohmann::json;

namespace {

// Shared path for tasks that are a single daemon call. `T` selects the form of the reply: `json`
// hands it on as it came, any other type has it parsed by `daemon_call_as`, so a reply that
// doesn't parse reaches `done` as an error like a failed call does.
template <class T>
void call_on_worker(std::string method, json params, std::function<void(base::Result<T>)> done) {
  // The worker lambda owns the method and parameters, because the caller's frame has usually
  // returned before the call is made.
  run_on_worker<T>(
      [method = std::move(method), params = std::move(params)]() -> base::Result<T> {
        if constexpr (std::is_same_v<T, json>) {
          return proto::daemon_call(method, params);
        } else {
          return proto::daemon_call_as<T>(method, params);
        }
      },
      std::move(done));
}

}  // namespace

void start_generate_task(const WeakState& state, std::string request) {
  call_on_worker<GenerateResult>(
      "apps.generate", {{"request", request}},
      [state, request](base::Result<GenerateResult> result) {
        if (result) {
          // Logged even while the shell ends: the job runs on in the daemon.
          if (result->existing) {
            base::log_line(debug_quoted(request) + ": opened " + result->app_id);
          } else {
            base::log_line(debug_quoted(request) + ": creating " + result->app_id + " (job " +
                           debug_optional(result->job) + ")");
          }
          return;
        }
        // The state is needed only to report a failure, so it is locked this late and success
        // never depends on it.
        if (StatePtr strong = state.lock()) report_task_error(*strong, result.error());
      });
}

// Sends the user's answer to one permission request. Success needs nothing more here; a failure is
// reported and then the next permission is shown, in that order.
void start_permission_decision(const WeakState& state, std::uint64_t id, bool allow) {
  call_on_worker<json>("permissions.decide", {{"id", id}, {"allow", allow}},
                       [state](base::Result<json> result) {
                         StatePtr strong = state.lock();
                         if (result || !strong) return;
                         report_task_error(*strong, result.error());
                         show_next_permission(*strong);
                       });
}

void start_daemon_task(const WeakState& state, std::string method, json params) {
  call_on_worker<json>(std::move(method), std::move(params), [state](base::Result<json> result) {
    StatePtr strong = state.lock();
    if (!result && strong) report_task_error(*strong, result.error());
  });
}

// Both outcomes push a "status" message to the launcher: the backend's page form on success, or an
// object whose only field is "problem" with the error's chain text.
void start_backend_status(const WeakState& state) {
  call_on_worker<BackendStatus>("backend.status", nullptr,
                                [state](base::Result<BackendStatus> result) {
                                  StatePtr strong = state.lock();
                                  if (!strong) return;
                                  json status = result ? page_form(*result)
                                                       : json{{"problem", chain_text(result.error())}};
                                  push(*strong, *strong->launcher,
                                       {{"type", "status"}, {"status", status}});
                                });
}

namespace {

// Changes one flag by reading all settings, editing the copy and writing the whole object back, so
// the other settings survive. It blocks on two daemon calls and so belongs on a worker.
base::Result<json> save_dnd(bool on) {
  WENDRO_TRY_ASSIGN(json reply, proto::daemon_call("settings.get", nullptr));
  json settings = json::object();
  if (reply.is_object() && reply.contains("settings") && !reply["settings"].is_null()) {
    settings = reply["settings"];
  }
  // Indexing an array or a plain value by name would throw, so any reply that isn't an object is
  // replaced by an empty one.
  if (!settings.is_object()) settings = json::object();
  settings["do_not_disturb"] = on;
  return proto::daemon_call("settings.set", {{"settings", settings}});
}

}  // namespace

void start_save_dnd(const WeakState& state, bool on) {
  StatePtr strong = state.lock();
  if (!strong) return;
  // Two saves in flight could land in either order and leave the older flag stored.
  if (strong->dnd_saving) {
    // Only the latest wish is kept: a later toggle overwrites an earlier one that hasn't been
    // sent.
    strong->dnd_pending = on;
    return;
  }
  strong->dnd_saving = true;
  run_on_worker<json>([on] { return save_dnd(on); }, [state, on](base::Result<json> result) {
    StatePtr current = state.lock();
    if (!current) return;
    // Cleared before the follow-up below, which would otherwise find a save in flight and just
    // queue itself again.
    current->dnd_saving = false;
    if (!result) {
      push(*current, *current->system,
           {{"type", "error"}, {"message", error_text(result.error())}});
    }
    // With a save of true in flight, toggling off leaves pending false, which differs and starts a
    // second save. Toggling off and on again leaves pending true, which matches, so nothing more
    // is sent.
    std::optional<bool> pending = std::exchange(current->dnd_pending, std::nullopt);
    if (pending && *pending != on) start_save_dnd(state, *pending);
  });
}

// Runs a tray action and tells the system page when it is over. An action's own failure travels as
// a value, a pair of action and message, while an empty optional means success; either way the
// page gets "done" with the `key` from `arg`, or null if there was none.
void start_tray_action(const StatePtr& state, std::string action, json arg) {
  const json key = arg.is_object() && arg.contains("key") ? arg["key"] : json(nullptr);
  using Outcome = std::optional<std::pair<std::string, std::string>>;
  WeakState weak = state;
  // The status is captured here, so the worker doesn't reach into the live state.
  run_on_worker<Outcome>(
      [action, arg, status = state->status]() -> base::Result<Outcome> {
        if (auto error = run_tray_action(action, arg, status)) {
          return Outcome(std::pair{action, *error});
        }
        return Outcome();
      },
      [weak, key](base::Result<Outcome> result) {
        StatePtr strong = weak.lock();
        if (!strong || !result) return;
        if (*result) {
          base::log_line((*result)->first + ": " + (*result)->second);
          push(*strong, *strong->system, {{"type", "error"}, {"message", (*result)->second}});
        }
        push(*strong, *strong->system, {{"type", "done"}, {"key", key}});
        if (strong->tray) strong->tray->poke();
      });
}

namespace {

// Takes one key from the front of the queue and, once its worker is finished, calls itself for the
// next. `media_key_running` stays true until the queue is found empty, so with three quick presses
// the first runs while two wait. A failed key is skipped without stopping the rest.
void run_next_media_key(const StatePtr& state) {
  if (state->media_keys.empty()) {
    state->media_key_running = false;
    return;
  }
  state->media_key_running = true;
  std::string key = std::move(state->media_keys.front().first);
  std::string direction = std::move(state->media_keys.front().second);
  state->media_keys.pop_front();
  using Reading = std::variant<OsdValue, std::string>;
  WeakState weak = state;
  run_on_worker<Reading>(
      [key, direction]() -> base::Result<Reading> { return handle_media_key(key, direction); },
      [weak](base::Result<Reading> result) {
        StatePtr strong = weak.lock();
        if (!strong) return;
        if (result) {
          if (const auto* value = std::get_if<OsdValue>(&*result)) {
            show_osd(strong, value->kind, value->value, value->muted);
          } else {
            base::log_line("key: " + std::get<std::string>(*result));
          }
        }
        if (strong->tray) strong->tray->poke();
        run_next_media_key(strong);
      });
}

}  // namespace

void start_media_key(const StatePtr& state, std::string key, std::string direction) {
  // One key at a time, in order: each step reads the level the one before it left, and a
  // burst of keys (a held key, or a flood of events) starts no crowd of threads and tools.
  state->media_keys.emplace_back(std::move(key), std::move(direction));
  if (!state->media_key_running) run_next_media_key(state);
}

// Builds the safe page's list of shell parts, newest change first. `histories` must hold one entry
// per element of `kParts`, in the same order, with each history newest first: entry 0 is the
// current version and entry 1 the one to go back to. A part with one entry has a null "previous";
// one with none also has time 0.
json safe_parts_listing(const std::vector<AppInfo>& apps,
                        const std::vector<std::vector<HistoryEntry>>& histories) {
  json parts = json::array();
  for (std::size_t i = 0; i < kParts.size(); ++i) {
    auto app = std::find_if(apps.begin(), apps.end(),
                            [&](const AppInfo& a) { return a.id == kParts[i].package; });
    if (app == apps.end()) continue;
    const std::vector<HistoryEntry>& history = histories[i];
    parts.push_back({
        {"id", app->id},
        {"name", kParts[i].display},
        {"icon", app->icon ? json(*app->icon) : json(nullptr)},
        {"version", app->version},
        {"modified", app->modified},
        {"summary", history.empty() ? json(nullptr) : json(history[0].summary)},
        {"time", history.empty() ? 0 : history[0].time},
        {"previous", history.size() < 2 ? json(nullptr) : json(history[1].commit)},
        {"previous_version", history.size() < 2 ? json(nullptr) : json(history[1].version)},
    });
  }
  // The stable sort keeps parts with equal times, such as those without a history, in `kParts`
  // order.
  std::stable_sort(parts.begin(), parts.end(), [](const json& a, const json& b) {
    auto time = [](const json& part) {
      return part["time"].is_number_integer() ? part["time"].get<std::int64_t>() : 0;
    };
    return time(a) > time(b);
  });
  return parts;
}

// Gathers what the safe page shows. If the app list can't be read, `apps` stays empty and the page
// gets null parts, which differs from an empty array, where the list was read but held no shell
// part.
void start_safe_listing(const WeakState& state, std::string reason) {
  struct Listing {
    std::optional<std::vector<AppInfo>> apps;
    std::vector<std::vector<HistoryEntry>> histories;
  };
  run_on_worker<Listing>(
      []() -> base::Result<Listing> {
        Listing listing;
        auto apps = proto::daemon_call_as<std::vector<AppInfo>>("apps.list", nullptr);
        if (!apps) {
          base::log_line("safe mode: apps.list: " + apps.error().to_string());
          return listing;
        }
        for (const PartDescriptor& part : kParts) {
          auto history = proto::daemon_call_as<std::vector<HistoryEntry>>(
              "apps.history", {{"id", std::string(part.package)}});
          // A failed history still adds an empty entry; skipping it would shift the later parts
          // onto the wrong histories.
          listing.histories.push_back(history ? std::move(history).value()
                                              : std::vector<HistoryEntry>{});
        }
        listing.apps = std::move(apps).value();
        return listing;
      },
      [state, reason](base::Result<Listing> result) {
        StatePtr strong = state.lock();
        // Safe mode may have ended while the worker ran, so its surface is checked as well as the
        // state.
        if (!strong || !strong->safe || !result) return;
        json parts = result->apps ? safe_parts_listing(*result->apps, result->histories)
                                  : json(nullptr);
        push(*strong, *strong->safe, {{"type", "safe"}, {"reason", reason}, {"parts", parts}});
      });
}

// Resets the parts one after another and stops at the first failure; parts reset before it stay
// reset. Safe mode is left only when all have succeeded.
void start_safe_reset(const WeakState& state) {
  run_on_worker<json>(
      []() -> base::Result<json> {
        for (const PartDescriptor& part : kParts) {
          auto reset = proto::daemon_call("apps.reset", {{"id", std::string(part.package)}});
          if (!reset) {
            return std::move(reset).error().context("Couldn't reset the " +
                                                    std::string(part.display));
          }
        }
        return json(nullptr);
      },
      [state](base::Result<json> result) {
        StatePtr strong = state.lock();
        if (!strong) return;
        if (!result) {
          // The step text travels as the outermost message.
          const std::vector<std::string>& chain = result.error().chain();
          base::Error inner(chain.back());
          // Rebuilds the error without its outermost message, from the inside out. For a chain A,
          // B, C it starts with C and adds B, leaving A as the separate title.
          for (std::size_t i = chain.size() - 1; i-- > 1;) inner.context(chain[i]);
          report_safe_error(*strong, chain.front(), inner);
          return;
        }
        base::log_line("safe mode: shell reset to stock");
        leave_safe_mode(*strong);
      });
}

void start_safe_rollback(const WeakState& state, std::string package, std::string commit) {
  // Only packages listed as shell parts may be rolled back from here; others are logged and never
  // reach the daemon.
  if (!part_by_package(package)) {
    base::log_line("safe.rollback: " + package + " isn't a shell part");
    return;
  }
  call_on_worker<json>("apps.rollback", {{"id", package}, {"commit", commit}},
                       [state, package](base::Result<json> result) {
                         StatePtr strong = state.lock();
                         if (!strong) return;
                         if (!result) {
                           report_safe_error(*strong, "Couldn't roll back", result.error());
                           return;
                         }
                         base::log_line("safe mode: rolled back " + package);
                         leave_safe_mode(*strong);
                       });
}

}  // namespace wendro::shell
