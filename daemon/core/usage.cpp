/*
 * Keeps the running usage account and passes on its changes. The functions that change it share
 * one pattern: update the record under the state lock, copy it, and work from the copy once the
 * inner block has released the lock. A failed save is only logged, so the event still goes out and
 * the next save writes the full totals again.
 */
#include "daemon/core/usage.hpp"

#include <chrono>
#include <filesystem>

#include "base/file_io.hpp"
#include "base/log.hpp"

namespace wendro::daemon::core {

void save_usage(const std::string& data_dir, const UsageInfo& usage) {
  std::string path = (std::filesystem::path(data_dir) / "usage.json").string();
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) {
    base::log_line("saving " + path + ": " + ec.message());
    return;
  }
  auto written = base::write_file_atomic(path, render_usage(usage), 0644);
  if (!written) {
    base::log_line("saving " + path + ": " + written.error().reason());
  }
}

void record_usage(State& state, const Tokens& call, double cost_usd) {
  std::string backend = backends::backend_name(state.backend);
  UsageInfo copy;
  {
    auto inner = lock_state(state);
    UsageInfo& u = inner->usage;
    u.backend = std::move(backend);
    u.calls += 1;
    u.tokens.input += call.input;
    u.tokens.output += call.output;
    u.tokens.cache_read += call.cache_read;
    u.tokens.cache_write += call.cache_write;
    u.cost_usd += cost_usd;
    // Replaced, not summed: after calls with input 100 and then 40, tokens.input has grown by 140
    // and last holds 40.
    u.last = call;
    copy = u;
  }
  save_usage(state.data_path, copy);
  emit_event(state, UsageEvent{std::move(copy)});
}

void record_limits(State& state, nlohmann::json limits) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  UsageInfo copy;
  {
    auto inner = lock_state(state);
    inner->usage.limits = std::move(limits);
    // A clock set before 1970 gives a negative count, which the cast would wrap to a huge value;
    // it is stored as 0.
    inner->usage.limits_at = secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
    copy = inner->usage;
  }
  save_usage(state.data_path, copy);
  emit_event(state, UsageEvent{std::move(copy)});
}

void refresh_usage_backend(State& state) {
  // The backend name may look at files; work it out before taking the lock.
  std::string backend = backends::backend_name(state.backend);
  UsageInfo copy;
  {
    auto inner = lock_state(state);
    // Cleared under the same lock as the name change, so no reader finds the new name beside the
    // old status.
    inner->backend_status.reset();
    inner->usage.backend = std::move(backend);
    copy = inner->usage;
  }
  emit_event(state, UsageEvent{std::move(copy)});
}

std::pair<std::string, std::string> job_model_settings(const State& state) {
  std::optional<std::string> model, effort;
  {
    auto inner = lock_state(state);
    model = inner->settings.model;
    effort = inner->settings.effort;
  }
  // A setting that holds an empty string still counts as set; only an absent one falls back to the
  // backend.
  return {model ? *model : backends::backend_model(state.backend),
          effort ? *effort : backends::backend_effort(state.backend)};
}

}  // namespace wendro::daemon::core
