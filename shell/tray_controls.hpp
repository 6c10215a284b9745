#pragma once

// Reading the computer's status through its tools, changing it (tray actions and media keys),
// and the poller thread that keeps the shell's copy fresh.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/main_loop.hpp"
#include "shell/tray_status.hpp"

namespace wendro::shell {

/// How long one tool run may take before it is killed with everything it started. Status reads
/// return in milliseconds when the tool is healthy; actions wait longer, past nmcli's own
/// 45 s "--wait", so that its message is what the user sees.
struct ToolLimits {
  std::chrono::milliseconds read = std::chrono::seconds(10);
  std::chrono::milliseconds action = std::chrono::seconds(60);
};
/// The limits in force (tests shorten them).
ToolLimits tool_limits();
void set_tool_limits(ToolLimits limits);

/// Standard output of a tool that exited 0 (invalid UTF-8 replaced), or none; a run past the
/// read limit counts as none.
std::optional<std::string> run_capture(std::vector<std::string> argv);
/// A tool's failure: "couldn't run {program}: {error}", its first standard-error line without
/// "Error: ", or "it failed"; none on success. A run past the action limit fails with
/// "{program} didn't finish within {n} s".
std::optional<std::string> run_checked(std::vector<std::string> argv);

std::optional<NetworkStatus> read_network(bool wifi_wanted);
std::optional<SoundStatus> read_sound();
std::optional<BatteryStatus> read_battery();
std::optional<BacklightStatus> read_backlight();

/// One tray action of the system page against a status snapshot; the error text, or none.
std::optional<std::string> run_tray_action(const std::string& action, const nlohmann::json& args,
                                           const TrayStatus& status);

struct OsdValue {
  std::string kind;
  std::uint32_t value = 0;
  bool muted = false;
};
/// A volume or brightness key: the value after the change, or the error text.
std::variant<OsdValue, std::string> handle_media_key(const std::string& key,
                                                     const std::string& direction);

/// The poller's controls, kept by the shell.
class TrayHandle {
 public:
  /// Polls at once instead of at the next 3 s tick.
  void poke();
  /// Whether the network panel wants the Wi-Fi list; turning it on starts a rescan.
  void set_wifi_wanted(bool wanted);
  /// Ends the poller after its current poll.
  void stop();

 private:
  friend std::shared_ptr<TrayHandle> start_tray_poller(std::shared_ptr<MainChannel<TrayStatus>>);
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

/// Starts the thread "tray", which sends every changed status into `statuses`.
std::shared_ptr<TrayHandle> start_tray_poller(std::shared_ptr<MainChannel<TrayStatus>> statuses);

}  // namespace wendro::shell
