/*
 * Changes the display layout by running wlr-randr and takes a change back unless it is kept in
 * time. An apply checks the wanted outputs against a fresh listing, runs the command, notes in the
 * state the layout to go back to and starts a timer thread. Keep drops that note and writes
 * displays.json, which is read again at start; revert, or the timer, puts the noted layout back.
 * Apply, keep and revert each raise display_changes, which tells an old timer to do nothing. Where
 * both locks are needed, the display lock is taken before the state lock.
 */
#include "daemon/services/displays.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/child_process.hpp"
#include "base/file_io.hpp"
#include "base/log.hpp"
#include "proto/record_reader.hpp"
#include "proto/unicode.hpp"

namespace wendro::daemon::services {

struct SavedLayout {
  std::vector<proto::OutputConfig> outputs;
};

}  // namespace wendro::daemon::services

// Makes `outputs` a required member of the saved file. It stands ahead of parse_saved_layout
// because a specialisation must be declared before its first use.
template <>
struct wendro::proto::json_read::RecordTraits<wendro::daemon::services::SavedLayout> {
  static constexpr std::string_view kName = "SavedLayout";
  static constexpr auto kFields =
      std::tuple{required("outputs", &wendro::daemon::services::SavedLayout::outputs)};
};

namespace wendro::daemon::services {
namespace {

using nlohmann::json;
using proto::rpc_error;

// Atomic, because timer threads read it while set_revert_delay may be writing.
std::atomic<std::int64_t> g_revert_delay_ms{kRevertAfterSeconds * 1000};

// Every display operation runs under this one lock, the timer's check and undo included, so
// an apply can never slip in between a timer's look at the generation and its revert.
std::mutex& display_mutex() {
  static std::mutex mu;
  return mu;
}

std::string trim(std::string_view text) {
  auto white = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && white(text.front())) text.remove_prefix(1);
  while (!text.empty() && white(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& arg : args) out += (out.empty() ? "" : " ") + arg;
  return out;
}

std::string fixed(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

/// The shortest text that reads back as the same double: 60, 59.951.
std::string shortest(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc()) return fixed(value, 3);
  // to_chars writes no terminating zero, so `end` marks where the text stops.
  return std::string(buffer, end);
}

// The Wayland output transforms, compared exactly: "Normal" is refused.
bool valid_transform(const std::string& transform) {
  for (const char* name : {"normal", "90", "180", "270", "flipped", "flipped-90", "flipped-180",
                           "flipped-270"}) {
    if (transform == name) return true;
  }
  return false;
}

proto::RpcError invalid(const base::Error& error) {
  return rpc_error(proto::kInvalidParams, error.message());
}

/// The layout the outputs have now.
std::vector<proto::OutputConfig> present_layout(const std::vector<OutputInfo>& outputs) {
  std::vector<proto::OutputConfig> layout;
  for (const OutputInfo& output : outputs) layout.push_back(output.current);
  return layout;
}

base::Status apply_args(const std::vector<proto::OutputConfig>& wanted) {
  // The outputs are read again, since a display may have been unplugged after the layout was
  // noted; check_layout then leaves it out.
  WENDRO_TRY_ASSIGN(auto outputs, read_outputs());
  WENDRO_TRY_ASSIGN(auto args, check_layout(wanted, outputs));
  WENDRO_TRY(run_wlr_randr(args));
  return {};
}

/// The revert without taking the display lock (the caller holds it).
proto::RpcResult revert_locked(const core::StatePtr& state) {
  // The pending change is closed before the command runs, so a failed revert returns an error but
  // leaves nothing pending, and a timer still asleep finds a newer number.
  std::optional<std::vector<proto::OutputConfig>> previous;
  {
    auto inner = core::lock_state(*state);
    ++inner->display_changes;
    inner->display_applied.clear();
    previous = std::move(inner->display_previous);
    // Moving from an optional leaves it engaged; without the reset, display_previous would still
    // count as a pending change.
    inner->display_previous.reset();
  }
  // Nothing to revert is not an error, so a second revert is harmless.
  if (!previous) return json{{"pending", false}};
  auto reverted = apply_args(*previous);
  if (!reverted) return invalid(reverted.error());
  return json{{"pending", false}};
}

// The sleeping thread holds a weak pointer, so it doesn't keep the state alive; if the state has
// gone by the time it wakes, it just ends.
void revert_unkept_layout(std::weak_ptr<core::State> weak, std::uint64_t generation) {
  std::this_thread::sleep_for(std::chrono::milliseconds(g_revert_delay_ms.load()));
  core::StatePtr state = weak.lock();
  if (!state) return;
  std::lock_guard hold(display_mutex());
  // If one apply got number 1 and the next got 2, the first timer wakes, sees 2 and leaves the
  // revert to the second. The state lock ends with this condition, so revert_locked can take it
  // again.
  if (core::lock_state(*state)->display_changes != generation) return;
  base::log_line("displays: not kept; reverting");
  auto reverted = revert_locked(state);
  if (!reverted) base::log_line("displays: reverting: " + reverted.error().message);
}

}  // namespace

// A timer reads the delay when its thread starts, so a new value doesn't move one already asleep.
// Replies go on naming kRevertAfterSeconds.
void set_revert_delay(std::chrono::milliseconds delay) { g_revert_delay_ms = delay.count(); }

base::Result<std::string> run_wlr_randr(const std::vector<std::string>& args) {
  base::ChildSpec spec;
  spec.argv = {"wlr-randr"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.in = base::Stdio::kNull;
  spec.out = base::Stdio::kPipe;
  spec.err = base::Stdio::kPipe;
  auto run = base::run_captured(std::move(spec));
  if (!run) return base::Error("couldn't run wlr-randr: " + run.error().to_string());
  // The program may print arbitrary bytes; the text is made UTF-8 here because it ends up in JSON
  // replies.
  std::string err = trim(proto::utf8_lossy(run->err));
  // wlr-randr 0.2.0 exits successfully even when the compositor refused a change; what it
  // says on standard error is then the only sign.
  if (!run->status.success() || (!args.empty() && !err.empty())) {
    // With arguments, even a mere warning on standard error counts as a failure; a listing, which
    // has none, ignores it.
    return base::Error("wlr-randr: " + err);
  }
  return proto::utf8_lossy(run->out);
}

base::Result<std::vector<OutputInfo>> read_outputs() {
  WENDRO_TRY_ASSIGN(std::string listing, run_wlr_randr({}));
  auto outputs = parse_wlr_randr_listing(listing);
  if (!outputs) return base::Error("wlr-randr: " + outputs.error().to_string());
  return outputs;
}

base::Result<std::vector<std::string>> check_layout(const std::vector<proto::OutputConfig>& wanted,
                                                    const std::vector<OutputInfo>& outputs) {
  // Works out which connected outputs would be on afterwards: the first entry with the output's
  // name decides, and an output not named keeps its present state. With A on and B off, turning A
  // off is refused unless the same request turns B on. An empty list of outputs fails here too.
  bool any_on = false;
  for (const OutputInfo& output : outputs) {
    bool on = output.current.enabled;
    for (const proto::OutputConfig& entry : wanted) {
      if (entry.name == output.current.name) {
        on = entry.enabled;
        break;
      }
    }
    any_on = any_on || on;
  }
  if (!any_on) return base::Error("at least one display has to stay on");

  std::vector<std::string> args;
  for (const proto::OutputConfig& entry : wanted) {
    const OutputInfo* output = nullptr;
    for (const OutputInfo& o : outputs) {
      if (o.current.name == entry.name) {
        output = &o;
        break;
      }
    }
    // A saved layout may name a display that isn't plugged in now. It is skipped, so the arguments
    // can come out empty.
    if (!output) continue;
    args.insert(args.end(), {"--output", entry.name});
    if (!entry.enabled) {
      args.push_back("--off");
      // The mode, scale and rotation of an output being switched off are neither checked nor sent.
      continue;
    }
    args.push_back("--on");
    if (entry.mode) {
      const proto::Mode& mode = *entry.mode;
      // The refresh rate is compared exactly, so a caller has to send back the number the listing
      // gave, not a rounded one.
      bool offered = false;
      for (const OutputMode& m : output->modes) {
        offered = offered || (m.width == mode.width && m.height == mode.height &&
                              m.refresh == mode.refresh);
      }
      std::string size = std::to_string(mode.width) + "x" + std::to_string(mode.height);
      if (!offered) {
        return base::Error(entry.name + " can't show " + size + " at " + shortest(mode.refresh) +
                           " Hz");
      }
      if (mode.refresh > 0) {
        args.insert(args.end(), {"--mode", size + "@" + fixed(mode.refresh, 3) + "Hz"});
      } else {
        args.insert(args.end(), {"--custom-mode", size});
      }
    }
    // NaN is false in both comparisons and would pass the range check by itself, hence isfinite.
    if (!std::isfinite(entry.scale) || entry.scale < 0.5 || entry.scale > 3) {
      return base::Error("scale must be between 0.5 and 3");
    }
    // Two decimals are sent, so 1.333 becomes 1.33.
    args.insert(args.end(), {"--scale", fixed(entry.scale, 2)});
    if (!valid_transform(entry.transform)) {
      return base::Error("unknown rotation " + entry.transform);
    }
    args.insert(args.end(), {"--transform", entry.transform});
  }
  return args;
}

// The ordered type keeps the members in the order set here, which is the order they have in
// displays.json. An output without a mode gets an explicit null.
nlohmann::ordered_json output_config_value(const proto::OutputConfig& config) {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["name"] = config.name;
  value["enabled"] = config.enabled;
  if (config.mode) {
    nlohmann::ordered_json mode = nlohmann::ordered_json::object();
    mode["width"] = config.mode->width;
    mode["height"] = config.mode->height;
    mode["refresh"] = config.mode->refresh;
    value["mode"] = std::move(mode);
  } else {
    value["mode"] = nullptr;
  }
  value["scale"] = config.scale;
  value["transform"] = config.transform;
  return value;
}

json output_info_value(const OutputInfo& info) {
  json modes = json::array();
  for (const OutputMode& mode : info.modes) {
    modes.push_back({{"width", mode.width},
                     {"height", mode.height},
                     {"refresh", mode.refresh},
                     {"preferred", mode.preferred}});
  }
  // ordered_json and json are different types; the way through text turns one into the other.
  return json{{"description", info.description},
              {"modes", std::move(modes)},
              {"current", json::parse(output_config_value(info.current).dump())}};
}

std::string saved_layout_text(const std::vector<proto::OutputConfig>& outputs) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const proto::OutputConfig& config : outputs) list.push_back(output_config_value(config));
  nlohmann::ordered_json root = nlohmann::ordered_json::object();
  root["outputs"] = std::move(list);
  return root.dump(2);
}

base::Result<std::vector<proto::OutputConfig>> parse_saved_layout(std::string_view text) {
  WENDRO_TRY_ASSIGN(SavedLayout layout, proto::json_read::read_text<SavedLayout>(text));
  return std::move(layout.outputs);
}

proto::RpcResult list_displays(const core::StatePtr& state) {
  auto outputs = read_outputs();
  if (!outputs) return invalid(outputs.error());
  json list = json::array();
  for (const OutputInfo& info : outputs.value()) list.push_back(output_info_value(info));
  // display_previous has a value from an apply until it is kept or reverted, so it serves as the
  // pending flag. The revert_after below is the full delay, not the time left.
  bool pending = core::lock_state(*state)->display_previous.has_value();
  return json{{"outputs", std::move(list)}, {"pending", pending},
              {"revert_after", kRevertAfterSeconds}};
}

proto::RpcResult apply_layout(const core::StatePtr& state, const json& params) {
  json outputs_value;
  if (params.is_object()) {
    auto it = params.find("outputs");
    if (it != params.end()) outputs_value = *it;
  }
  // Missing outputs leave a null here, which the reader has to judge; this happens before the lock
  // is taken, so a bad request doesn't wait for another display operation.
  auto wanted = proto::json_read::read_value<std::vector<proto::OutputConfig>>(outputs_value);
  if (!wanted) {
    return rpc_error(proto::kInvalidParams, "invalid display settings: " + wanted.error().message());
  }
  std::lock_guard hold(display_mutex());
  auto outputs = read_outputs();
  if (!outputs) return invalid(outputs.error());
  auto args = check_layout(wanted.value(), outputs.value());
  if (!args) return invalid(args.error());
  std::vector<proto::OutputConfig> target;
  {
    auto inner = core::lock_state(*state);
    // While a change is pending, the older note stays. Going from A to B and on to C without
    // keeping B, a revert leads to A, the last layout known to be wanted, not to B.
    target = inner->display_previous ? *inner->display_previous : present_layout(outputs.value());
  }
  auto ran = run_wlr_randr(args.value());
  // The state is still untouched here, so after a failed command an earlier pending change keeps
  // its note and its timer.
  if (!ran) return invalid(ran.error());
  std::uint64_t generation = 0;
  {
    auto inner = core::lock_state(*state);
    generation = ++inner->display_changes;
    inner->display_previous = std::move(target);
    inner->display_applied = wanted.value();
  }
  base::log_line("displays: applied " + joined(args.value()));
  // Started after the number is stored, and detached so that the reply can go out while the delay
  // runs.
  std::thread(revert_unkept_layout, std::weak_ptr<core::State>(state), generation).detach();
  return json{{"pending", true}, {"revert_after", kRevertAfterSeconds}};
}

proto::RpcResult keep_layout(const core::StatePtr& state) {
  std::lock_guard hold(display_mutex());
  std::vector<proto::OutputConfig> applied;
  {
    auto inner = core::lock_state(*state);
    if (!inner->display_previous) {
      return rpc_error(proto::kInvalidParams, "there's no display change to keep");
    }
    inner->display_previous.reset();
    // Makes the waiting timer's number stale, so it won't undo the layout just kept.
    ++inner->display_changes;
    applied = std::move(inner->display_applied);
    inner->display_applied.clear();
  }
  // The state lock is released by now, so the file is written without holding up its other users.
  // The change already counts as kept: a write error is reported, but the layout stays on.
  std::string path = state->data_path + "/displays.json";
  std::string text = saved_layout_text(applied);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return rpc_error(proto::kInternalError, std::strerror(errno));
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    // A signal interrupted the write before it took a byte; try again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno.
      int err = errno;
      ::close(fd);
      return rpc_error(proto::kInternalError, std::strerror(err));
    }
    // write may take just part of the text; the loop goes on with the rest.
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
  base::log_line("displays: kept");
  return json{{"pending", false}};
}

proto::RpcResult revert_layout(const core::StatePtr& state) {
  std::lock_guard hold(display_mutex());
  return revert_locked(state);
}

void restore_layout_at_start(const core::StatePtr& state) {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // Without a Wayland display there is no compositor for wlr-randr to talk to.
  if (!wayland) return;
  auto text = base::read_file(state->data_path + "/displays.json");
  // No file is the normal case until a layout has been kept, so this return is silent, while a
  // file that doesn't parse is logged.
  if (!text) return;
  auto saved = parse_saved_layout(*text);
  if (!saved) {
    base::log_line("displays.json is invalid; ignoring it");
    return;
  }
  std::lock_guard hold(display_mutex());
  auto outputs = read_outputs();
  if (!outputs) {
    base::log_line("displays: saved layout not applied: " + outputs.error().message());
    return;
  }
  auto args = check_layout(saved.value(), outputs.value());
  if (!args) {
    base::log_line("displays: saved layout not applied: " + args.error().message());
    return;
  }
  // None of the saved displays is connected. Running wlr-randr without arguments would just list
  // the outputs, and the log would claim a restore.
  if (args.value().empty()) return;
  // No note is made and no timer started: this layout was kept before, so it needs no confirming.
  auto ran = run_wlr_randr(args.value());
  if (!ran) {
    base::log_line("displays: " + ran.error().message());
    return;
  }
  base::log_line("displays: restored " + joined(args.value()));
}

}  // namespace wendro::daemon::services
