/*
 * Runs command-line tools to read and change the network, sound, battery and backlight, and polls
 * them on a thread. Reads go through run_capture, where an empty optional means failure; changes
 * go through run_checked, where an empty optional means success and a text is the error. The
 * poller gathers a TrayStatus and sends it when it differs from the last one sent, and tray
 * actions are checked against such a status before a tool runs. TrayHandle and the thread share
 * one Shared block, whose flags wake or stop the polling and ask for the Wi-Fi list.
 */
#include "shell/tray_controls.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "accounts/text.hpp"
#include "base/c_number.hpp"
#include "base/child_process.hpp"
#include "proto/paths.hpp"

namespace wendro::shell {

using nlohmann::json;

namespace {

std::string trim(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return {};
  const std::size_t end = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(start, end - start + 1));
}

std::string string_member(const json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return {};
  return args[key].get<std::string>();
}

// Accepts integers only, so 40.0 gives none. The sign is tested because an integer may be stored
// as signed, and reading -1 as unsigned would wrap to a huge count.
std::optional<std::uint64_t> count_member(const json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_number_integer()) return std::nullopt;
  if (!args[key].is_number_unsigned() && args[key].get<std::int64_t>() < 0) return std::nullopt;
  return args[key].get<std::uint64_t>();
}

// The limit of 32 counts bytes, not characters. "é" (0xC3 0xA9) passes, while 0xC2 0x85 is a
// control character and is refused.
bool valid_ssid(std::string_view ssid) {
  if (ssid.empty() || ssid.size() > 32) return false;
  for (std::size_t i = 0; i < ssid.size(); ++i) {
    const auto c = static_cast<unsigned char>(ssid[i]);
    if (c < 0x20 || c == 0x7f) return false;
    // U+0080..U+009F arrive as 0xC2 0x80..0x9F.
    if (c == 0xc2 && i + 1 < ssid.size() && static_cast<unsigned char>(ssid[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(ssid[i + 1]) <= 0x9f) {
      return false;
    }
  }
  return accounts::is_valid_utf8(ssid);
}

// A password file for nmcli in a private folder of the runtime directory, removed with it: the
// key never appears in any program's arguments.
class PasswordFile {
 public:
  // Returns the error text, or none once the file is complete. dir_ is set once the folder exists
  // and path_ before the open, so the destructor also clears up after a failure at a later step.
  std::optional<std::string> create(const std::string& password) {
    std::string pattern = proto::join_path(proto::base_runtime_dir(), "wendro-wifi.XXXXXX");
    if (!::mkdtemp(pattern.data())) return "couldn't make a private folder for the password";
    dir_ = pattern;
    path_ = dir_ + "/psk";
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return "couldn't write the password file";
    const std::string line = "802-11-wireless-security.psk:" + password + "\n";
    // A short write counts as a failure, since nmcli would otherwise read a truncated key.
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    if (!written) return "couldn't write the password file";
    return std::nullopt;
  }
  const std::string& path() const { return path_; }
  // The file goes first, because rmdir removes only an empty folder.
  ~PasswordFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
    if (!dir_.empty()) ::rmdir(dir_.c_str());
  }

 private:
  std::string dir_, path_;
};

std::optional<std::string> connect_wifi(const std::string& ssid, const std::string& password) {
  if (password.empty()) {
    return run_checked({"nmcli", "--wait", "45", "device", "wifi", "connect", ssid});
  }
  // A saved profile of that name is reused; otherwise one is made without its key.
  bool known = false;
  if (auto profiles = run_capture({"nmcli", "-t", "-f", "NAME", "connection", "show"})) {
    for (std::string_view line : accounts::split_lines(*profiles)) {
      auto fields = split_terse(line);
      // split_terse has undone nmcli's escaping here, so a profile named "a:b" still compares
      // equal to the network name.
      if (fields.size() == 1 && fields[0] == ssid) known = true;
    }
  }
  if (!known) {
    if (auto error = run_checked({"nmcli", "connection", "add", "type", "wifi", "con-name", ssid,
                                  "ssid", ssid, "wifi-sec.key-mgmt", "wpa-psk"})) {
      return error;
    }
  }
  // Lives until the return, so the file is there for the whole nmcli run and is removed whether or
  // not the connection came up.
  PasswordFile file;
  if (auto error = file.create(password)) return error;
  return run_checked(
      {"nmcli", "--wait", "45", "connection", "up", "id", ssid, "passwd-file", file.path()});
}

}  // namespace

namespace {

// Atomic, because tool runs on other threads read the limits while set_tool_limits may be storing
// them.
std::atomic<std::int64_t> read_limit_ms{ToolLimits{}.read.count()};
std::atomic<std::int64_t> action_limit_ms{ToolLimits{}.action.count()};

// A tool in a process group of its own, so a time-out kills what it started too: a hung
// script's children would otherwise live on and pile up with every poll.
base::ChildSpec tool_spec(std::vector<std::string> argv) {
  base::ChildSpec spec;
  spec.argv = std::move(argv);
  spec.own_process_group = true;
  return spec;
}

}  // namespace

ToolLimits tool_limits() {
  return {std::chrono::milliseconds(read_limit_ms.load()),
          std::chrono::milliseconds(action_limit_ms.load())};
}

void set_tool_limits(ToolLimits limits) {
  read_limit_ms = limits.read.count();
  action_limit_ms = limits.action.count();
}

std::optional<std::string> run_capture(std::vector<std::string> argv) {
  base::ChildSpec spec = tool_spec(std::move(argv));
  spec.out = base::Stdio::kPipe;
  spec.err = base::Stdio::kNull;
  auto run = base::run_captured(spec, {}, tool_limits().read);
  if (!run || run->timed_out || !run->status.success()) return std::nullopt;
  return accounts::lossy_utf8(run->out);
}

std::optional<std::string> run_checked(std::vector<std::string> argv) {
  const std::string program = argv.empty() ? "" : argv[0];
  base::ChildSpec spec = tool_spec(std::move(argv));
  spec.out = base::Stdio::kPipe;
  spec.err = base::Stdio::kPipe;
  // Read once, so the message names the limit this run had. It gives whole seconds: 1500 ms is
  // reported as 1 s.
  const std::chrono::milliseconds limit = tool_limits().action;
  auto run = base::run_captured(spec, {}, limit);
  if (!run) return "couldn't run " + program + ": " + run.error().to_string();
  if (run->timed_out) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    return program + " didn't finish within " + std::to_string(seconds) + " s";
  }
  if (run->status.success()) return std::nullopt;
  const std::string errors = accounts::lossy_utf8(run->err);
  for (std::string_view line : accounts::split_lines(errors)) {
    std::string text = trim(line);
    if (text.empty()) continue;
    if (text.rfind("Error: ", 0) == 0) text.erase(0, 7);
    return text;
  }
  return std::string("it failed");
}

// Returns none only when the device list can't be read. A failed radio query counts as Wi-Fi off,
// and a failed Wi-Fi list leaves the list empty and the signals unset.
std::optional<NetworkStatus> read_network(bool wifi_wanted) {
  auto devices = run_capture({"nmcli", "-t", "-f", "DEVICE,TYPE,STATE,CONNECTION", "device"});
  if (!devices) return std::nullopt;
  NetworkStatus network;
  network.devices = parse_devices(*devices);
  auto radio = run_capture({"nmcli", "-t", "-f", "WIFI", "radio"});
  network.wifi_enabled = radio && trim(*radio) == "enabled";
  bool has_wifi = false;
  for (const NetDevice& d : network.devices) has_wifi |= d.kind == "wifi";
  std::vector<WifiNetwork> list;
  // The list is read even when no panel wants it, because its in-use entry supplies the signal.
  // "--rescan no" takes the results already known instead of waiting for a scan.
  if (has_wifi && network.wifi_enabled) {
    if (auto out = run_capture({"nmcli", "-t", "-f", "IN-USE,SSID,SIGNAL,SECURITY", "device",
                                "wifi", "list", "--rescan", "no"})) {
      list = parse_wifi_list(*out);
    }
  }
  std::optional<std::uint8_t> signal;
  for (const WifiNetwork& w : list) {
    if (w.in_use) {
      signal = w.signal;
      break;
    }
  }
  for (NetDevice& d : network.devices) {
    if (d.kind == "wifi") d.signal = signal;
  }
  if (wifi_wanted) network.wifi = std::move(list);
  return network;
}

std::optional<SoundStatus> read_sound() {
  auto volume = run_capture({"wpctl", "get-volume", "@DEFAULT_AUDIO_SINK@"});
  if (!volume) return std::nullopt;
  auto sound = parse_volume(*volume);
  if (!sound) return std::nullopt;
  // A failure here leaves the sinks empty but keeps the volume.
  if (auto status = run_capture({"wpctl", "status"})) sound->sinks = parse_sinks(*status);
  return sound;
}

std::optional<BatteryStatus> read_battery() {
  auto out = run_capture({"upower", "-i", "/org/freedesktop/UPower/devices/DisplayDevice"});
  return out ? parse_battery(*out) : std::nullopt;
}

std::optional<BacklightStatus> read_backlight() {
  auto out = run_capture({"brightnessctl", "-m", "-c", "backlight"});
  return out ? parse_backlight(*out) : std::nullopt;
}

std::optional<std::string> run_tray_action(const std::string& action, const json& args,
                                           const TrayStatus& status) {
  const bool network_action = action == "wifi.radio" || action == "wifi.connect" ||
                              action == "net.connect" || action == "net.disconnect";
  const bool sound_action =
      action == "volume.set" || action == "volume.mute" || action == "sink.default";
  // These returns are what allow status.network and status.sound to be dereferenced below, so a
  // new action that reads either one must be added to the matching flag above.
  if (network_action && !status.network) return "there's no network manager";
  if (sound_action && !status.sound) return "there's no sound output";
  if (action == "brightness.set" && !status.brightness) return "there's no backlight";

  if (action == "wifi.radio") {
    if (!args.is_object() || !args.contains("on") || !args["on"].is_boolean()) {
      return "wifi.radio needs on";
    }
    return run_checked({"nmcli", "radio", "wifi", args["on"].get<bool>() ? "on" : "off"});
  }
  if (action == "wifi.connect") {
    const std::string ssid = string_member(args, "ssid");
    const std::string password = string_member(args, "password");
    if (!valid_ssid(ssid)) return "that isn't a Wi-Fi network name";
    if (!password.empty() && !check_wifi_password(password)) {
      return "Wi-Fi passwords are 8 to 63 characters";
    }
    return connect_wifi(ssid, password);
  }
  if (action == "net.connect" || action == "net.disconnect") {
    const std::string device = string_member(args, "device");
    // The device must be in the snapshot, so an empty or unlisted name ends here without a run of
    // nmcli.
    bool known = false;
    for (const NetDevice& d : status.network->devices) known |= d.name == device;
    if (!known) return "no network device " + device;
    if (action == "net.connect") {
      return run_checked({"nmcli", "--wait", "30", "device", "connect", device});
    }
    return run_checked({"nmcli", "device", "disconnect", device});
  }
  if (action == "volume.set") {
    // Values over 100 are cut to 100 below: 250 is sent as "1.00" and 7 as "0.07".
    auto percent = count_member(args, "percent");
    if (!percent) return "volume.set needs percent";
    // wpctl reads a point whatever the shell's locale: "0.40", never "0,40".
    const std::string value =
        base::c_fixed(static_cast<double>(std::min<std::uint64_t>(*percent, 100)) / 100, 2);
    return run_checked({"wpctl", "set-volume", "@DEFAULT_AUDIO_SINK@", value});
  }
  if (action == "volume.mute") {
    return run_checked({"wpctl", "set-mute", "@DEFAULT_AUDIO_SINK@", "toggle"});
  }
  if (action == "sink.default") {
    auto id = count_member(args, "id");
    if (!id) return "sink.default needs id";
    bool known = false;
    for (const SoundSink& s : status.sound->sinks) known |= s.id == *id;
    if (!known) return "no audio output " + std::to_string(*id);
    return run_checked({"wpctl", "set-default", std::to_string(*id)});
  }
  if (action == "brightness.set") {
    auto percent = count_member(args, "percent");
    if (!percent) return "brightness.set needs percent";
    // Kept within 5 to 100, so a request for 0 sets 5% and doesn't turn the backlight fully down.
    const std::uint64_t p = std::min<std::uint64_t>(std::max<std::uint64_t>(*percent, 5), 100);
    return run_checked({"brightnessctl", "-c", "backlight", "set", std::to_string(p) + "%"});
  }
  return "unknown tray action " + action;
}

// Changes the value first and then reads it back, so the result is what the tool settled on, not a
// sum made here. A change that worked still ends in an error text when the read fails.
std::variant<OsdValue, std::string> handle_media_key(const std::string& key,
                                                     const std::string& direction) {
  if (key == "brightness" && (direction == "up" || direction == "down")) {
    if (auto error = run_checked({"brightnessctl", "-c", "backlight", "--min-value=1", "set",
                                  direction == "up" ? "5%+" : "5%-"})) {
      return *error;
    }
    auto backlight = read_backlight();
    if (!backlight) return std::string("can't read the brightness");
    return OsdValue{"brightness", backlight->percent, false};
  }
  if (key == "volume" && (direction == "up" || direction == "down" || direction == "mute")) {
    std::optional<std::string> error;
    if (direction == "mute") {
      error = run_checked({"wpctl", "set-mute", "@DEFAULT_AUDIO_SINK@", "toggle"});
    } else {
      // "-l 1.0" stops repeated up presses at 100%.
      error = run_checked({"wpctl", "set-volume", "-l", "1.0", "@DEFAULT_AUDIO_SINK@",
                           direction == "up" ? "5%+" : "5%-"});
      // Raising the volume also unmutes. The outcome is ignored, since the volume has changed by
      // then and the read below gives the real mute state.
      if (!error && direction == "up") {
        (void)run_checked({"wpctl", "set-mute", "@DEFAULT_AUDIO_SINK@", "0"});
      }
    }
    if (error) return *error;
    auto sound = read_sound();
    if (!sound) return std::string("can't read the volume");
    return OsdValue{"volume", sound->volume, sound->muted};
  }
  return "unknown key " + key + " " + direction;
}

// The mutex guards poked and stopped; wifi_wanted is atomic because the poller reads it without
// the lock. The handle and the thread both own this block, so neither can outlive it.
struct TrayHandle::Shared {
  std::mutex mutex;
  std::condition_variable wake;
  bool poked = false;
  bool stopped = false;
  std::atomic<bool> wifi_wanted = false;
};

void TrayHandle::poke() {
  {
    // Set under the lock, so the poller can't find the flag unset and then sleep through the
    // notification.
    std::lock_guard lock(shared_->mutex);
    shared_->poked = true;
  }
  shared_->wake.notify_one();
}

void TrayHandle::set_wifi_wanted(bool wanted) {
  // exchange returns the old value, so only a change from off to on starts a scan. The scan runs
  // on its own thread and the caller doesn't wait, so the poll asked for below may still see the
  // older list.
  if (!shared_->wifi_wanted.exchange(wanted) && wanted) {
    std::thread([] { (void)run_capture({"nmcli", "device", "wifi", "rescan"}); }).detach();
  }
  poke();
}

// Doesn't wait for the thread: a poll under way finishes and may still send one more status.
void TrayHandle::stop() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopped = true;
  }
  shared_->wake.notify_one();
}

// The thread holds its own references to the shared block and the channel, so dropping the handle
// doesn't end it. It ends on stop() or when a send returns false.
std::shared_ptr<TrayHandle> start_tray_poller(std::shared_ptr<MainChannel<TrayStatus>> statuses) {
  auto handle = std::make_shared<TrayHandle>();
  handle->shared_ = std::make_shared<TrayHandle::Shared>();
  std::thread thread([shared = handle->shared_, statuses] {
    std::optional<TrayStatus> last;
    std::optional<BatteryStatus> battery;
    std::optional<std::chrono::steady_clock::time_point> battery_read;
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      // The battery is read at most once in 30 s, the rest on each round. The time is stored after
      // a failed read too, so a missing upower isn't tried again on each round.
      if (!battery_read || now - *battery_read >= std::chrono::seconds(30)) {
        battery = read_battery();
        battery_read = now;
      }
      TrayStatus status;
      status.network = read_network(shared->wifi_wanted.load());
      status.sound = read_sound();
      status.battery = battery;
      status.brightness = read_backlight();
      if (!last || !(*last == status)) {
        if (!statuses->send(status)) return;
        last = status;
      }
      std::unique_lock lock(shared->mutex);
      // A burst of pokes during a poll leaves one flag set: one more poll.
      shared->wake.wait_for(lock, std::chrono::seconds(3),
                            [&] { return shared->poked || shared->stopped; });
      if (shared->stopped) return;
      // A poke that came during the poll makes the wait above return at once. Clearing the flag
      // under the same lock means a later poke can't be lost.
      shared->poked = false;
    }
  });
  // Named before detach, since native_handle no longer refers to the thread afterwards.
  pthread_setname_np(thread.native_handle(), "tray");
  thread.detach();
  return handle;
}

}  // namespace wendro::shell
