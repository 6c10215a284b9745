#pragma once

// The computer's status as the panel and the system page show it (network, sound, battery,
// backlight), read from the outputs of nmcli, wpctl, upower and brightnessctl.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace wendro::shell {

struct NetDevice {
  std::string name, kind, state, connection;
  std::optional<std::uint8_t> signal;
  bool operator==(const NetDevice&) const = default;
};
struct WifiNetwork {
  std::string ssid;
  std::uint8_t signal = 0;
  bool secure = false, in_use = false;
  bool operator==(const WifiNetwork&) const = default;
};
struct NetworkStatus {
  bool wifi_enabled = false;
  std::vector<NetDevice> devices;
  std::vector<WifiNetwork> wifi;
  bool operator==(const NetworkStatus&) const = default;
};
struct SoundSink {
  std::uint32_t id = 0;
  std::string name;
  bool is_default = false;
  bool operator==(const SoundSink&) const = default;
};
struct SoundStatus {
  std::uint32_t volume = 0;
  bool muted = false;
  std::vector<SoundSink> sinks;
  bool operator==(const SoundStatus&) const = default;
};
struct BatteryStatus {
  std::uint32_t percent = 0;
  std::string state;
  std::optional<std::string> time;
  bool operator==(const BatteryStatus&) const = default;
};
struct BacklightStatus {
  std::string device;
  std::uint32_t percent = 0;
  bool operator==(const BacklightStatus&) const = default;
};
struct TrayStatus {
  std::optional<NetworkStatus> network;
  std::optional<SoundStatus> sound;
  std::optional<BatteryStatus> battery;
  std::optional<BacklightStatus> brightness;
  bool operator==(const TrayStatus&) const = default;
};

/// nmcli's terse fields: split at ':', a backslash makes the next character literal.
std::vector<std::string> split_terse(std::string_view line);

/// Devices from `nmcli -t -f DEVICE,TYPE,STATE,CONNECTION device`: Wi-Fi and Ethernet only.
std::vector<NetDevice> parse_devices(std::string_view output);
/// Networks from `nmcli -t -f IN-USE,SSID,SIGNAL,SECURITY device wifi list`: one per SSID,
/// in use first, then strongest first.
std::vector<WifiNetwork> parse_wifi_list(std::string_view output);
/// `wpctl get-volume` output: volume percent and mute, or none.
std::optional<SoundStatus> parse_volume(std::string_view output);
/// The sinks of `wpctl status`.
std::vector<SoundSink> parse_sinks(std::string_view output);
/// `upower -i .../DisplayDevice`: none without a present power supply.
std::optional<BatteryStatus> parse_battery(std::string_view output);
/// `brightnessctl -m -c backlight`: none without a usable backlight.
std::optional<BacklightStatus> parse_backlight(std::string_view output);

/// The full JSON form (every key present, null for what is missing).
nlohmann::json tray_json(const TrayStatus& status);
/// The panel's compact form.
nlohmann::json tray_summary(const TrayStatus& status);
/// The system panel's height for this status, or none to keep the panel's default.
std::optional<int> system_panel_height(const TrayStatus& status, std::string_view panel);

/// A Wi-Fi password: 64 hexadecimal digits, or 8 to 63 printable ASCII characters.
bool check_wifi_password(std::string_view password);

}  // namespace wendro::shell
