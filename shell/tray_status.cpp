/*
 * Turns the text output of the status tools into plain structs, and those structs into JSON and
 * panel heights. The parsers share the trimming and number helpers and treat odd input in two
 * ways: list parsers skip a row they can't use, while single-value parsers return none. The JSON
 * side writes null for a part that has no value. Nothing here runs a tool or keeps state, so the
 * results depend on the arguments alone.
 */
#include "shell/tray_status.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "accounts/text.hpp"
#include "base/c_number.hpp"

namespace wendro::shell {

using nlohmann::json;

namespace {

// Returns a view into the argument, whose storage must outlive it. The npos test covers blank
// input, for which substr would throw.
std::string_view trim_ascii(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return {};
  const std::size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(start, end - start + 1);
}

// Accepts digits after at most one '+', and nothing else. The value is built in 64 bits and then
// held against the range of T, so "300" read as uint8_t gives none instead of wrapping to 44.
template <class T>
std::optional<T> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Tested before multiplying, since a wrapped value couldn't be told from a real one
    // afterwards.
    if (value > (std::numeric_limits<std::uint64_t>::max() - static_cast<unsigned>(c - '0')) / 10) {
      return std::nullopt;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > std::numeric_limits<T>::max()) return std::nullopt;
  return static_cast<T>(value);
}

// The value of the first trimmed line that begins with "{key}:".
std::optional<std::string> upower_value(std::string_view output, std::string_view key) {
  for (std::string_view line : accounts::split_lines(output)) {
    line = trim_ascii(line);
    // The colon must follow the key directly, so a longer label that begins with the key doesn't
    // match. The size test keeps the index in range.
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == ':') {
      return std::string(trim_ascii(line.substr(key.size() + 1)));
    }
  }
  return std::nullopt;
}

json optional_json(const auto& value) { return value ? json(*value) : json(nullptr); }

}  // namespace

// Splits at colons and undoes backslash escapes in one pass: AA\:BB:wifi gives "AA:BB" and "wifi".
// There is at least one field, even for an empty line, and a lone backslash at the end is dropped.
std::vector<std::string> split_terse(std::string_view line) {
  std::vector<std::string> fields(1);
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\') {
      if (i + 1 < line.size()) fields.back() += line[++i];
    } else if (line[i] == ':') {
      fields.emplace_back();
    } else {
      fields.back() += line[i];
    }
  }
  return fields;
}

std::vector<NetDevice> parse_devices(std::string_view output) {
  std::vector<NetDevice> devices;
  for (std::string_view line : accounts::split_lines(output)) {
    auto fields = split_terse(line);
    if (fields.size() != 4 || (fields[1] != "wifi" && fields[1] != "ethernet")) continue;
    // The signal stays unset here; read_network fills it in from the Wi-Fi list.
    devices.push_back({fields[0], fields[1], fields[2], fields[3], std::nullopt});
  }
  return devices;
}

// Rows that share a name become one entry with the strongest signal: "Home" at 40 and at 70 gives
// one at 70. It is in use if any of its rows is, and keeps the first row's secure flag. Rows
// without a name are dropped, and an unreadable signal counts as 0.
std::vector<WifiNetwork> parse_wifi_list(std::string_view output) {
  std::vector<WifiNetwork> networks;
  for (std::string_view line : accounts::split_lines(output)) {
    auto fields = split_terse(line);
    if (fields.size() != 4 || fields[1].empty()) continue;
    const std::string_view security = trim_ascii(fields[3]);
    WifiNetwork network{fields[1], parse_unsigned<std::uint8_t>(fields[2]).value_or(0),
                        !security.empty() && security != "--", trim_ascii(fields[0]) == "*"};
    auto same = std::find_if(networks.begin(), networks.end(),
                             [&](const WifiNetwork& n) { return n.ssid == network.ssid; });
    if (same != networks.end()) {
      same->in_use = same->in_use || network.in_use;
      same->signal = std::max(same->signal, network.signal);
    } else {
      networks.push_back(std::move(network));
    }
  }
  // The network in use comes first, then the strongest signal; the stable sort leaves ties in the
  // tool's order.
  std::stable_sort(networks.begin(), networks.end(), [](const WifiNetwork& a, const WifiNetwork& b) {
    if (a.in_use != b.in_use) return a.in_use;
    return a.signal > b.signal;
  });
  return networks;
}

// For "Volume: 0.40 [MUTED]" the token is "0.40", which gives volume 40 and muted. Rounding
// matters, as a product just under a whole number would otherwise be cut to the one below.
std::optional<SoundStatus> parse_volume(std::string_view output) {
  std::string_view text = trim_ascii(output);
  constexpr std::string_view kPrefix = "Volume:";
  if (text.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  const std::string_view rest = text.substr(kPrefix.size());
  const std::string_view trimmed = trim_ascii(rest);
  const std::string_view token = trimmed.substr(0, trimmed.find_first_of(" \t"));
  // The tools print the C form whatever the locale the shell runs in.
  auto number = base::read_c_double(token);
  if (!number) return std::nullopt;
  const double scaled = std::round(*number * 100);
  SoundStatus sound;
  // Clamped before the cast, because converting a double outside the range of uint32_t is
  // undefined.
  sound.volume = scaled <= 0 ? 0
                 : scaled >= 4294967295.0 ? 4294967295u
                                          : static_cast<std::uint32_t>(scaled);
  sound.muted = rest.find("[MUTED]") != std::string_view::npos;
  return sound;
}

// Moves through three stages: up to the "Audio" line, up to "Sinks:" within it, then one sink a
// line. Once the tree characters are gone, "*   46. Speakers [vol: 0.40]" gives id 46, the name
// "Speakers" and the default mark.
std::vector<SoundSink> parse_sinks(std::string_view output) {
  std::vector<SoundSink> sinks;
  bool in_audio = false, in_sinks = false;
  for (std::string_view line : accounts::split_lines(output)) {
    if (!in_audio) {
      in_audio = line.substr(0, 5) == "Audio";
      continue;
    }
    // A letter in the first column begins the next top-level section, so sinks listed under that
    // one aren't taken for audio outputs.
    if (!line.empty() && std::isalpha(static_cast<unsigned char>(line[0]))) break;
    // Strip spaces and the tree-drawing characters ─ │ ├ └ (three bytes each in UTF-8).
    std::string_view stripped = line;
    for (;;) {
      if (!stripped.empty() && stripped.front() == ' ') {
        stripped.remove_prefix(1);
      } else if (stripped.size() >= 3 && (stripped.substr(0, 3) == "\u2500" ||
                                          stripped.substr(0, 3) == "\u2502" ||
                                          stripped.substr(0, 3) == "\u251c" ||
                                          stripped.substr(0, 3) == "\u2514")) {
        stripped.remove_prefix(3);
      } else {
        break;
      }
    }
    if (!in_sinks) {
      in_sinks = stripped.substr(0, 6) == "Sinks:";
      continue;
    }
    // A blank line or a heading such as "Sources:" ends the list. The blank test must come first,
    // as back() needs a non-empty view.
    if (trim_ascii(stripped).empty() || stripped.back() == ':') break;
    const bool is_default = !stripped.empty() && stripped.front() == '*';
    while (!stripped.empty() && (stripped.front() == '*' || stripped.front() == ' ')) {
      stripped.remove_prefix(1);
    }
    const std::size_t dot = stripped.find(". ");
    if (dot == std::string_view::npos) continue;
    auto id = parse_unsigned<std::uint32_t>(trim_ascii(stripped.substr(0, dot)));
    if (!id) continue;
    std::string_view name = stripped.substr(dot + 2);
    name = trim_ascii(name.substr(0, name.find(" [vol:")));
    sinks.push_back({*id, std::string(name), is_default});
  }
  return sinks;
}

// A missing "power supply" line gives none, since an empty optional differs from "yes", but a
// missing "present" line is accepted. The percentage is rounded and kept within 0 to 100: "83.6%"
// gives 84.
std::optional<BatteryStatus> parse_battery(std::string_view output) {
  if (upower_value(output, "power supply") != "yes") return std::nullopt;
  if (upower_value(output, "present") == "no") return std::nullopt;
  auto percentage = upower_value(output, "percentage");
  if (!percentage) return std::nullopt;
  while (!percentage->empty() && percentage->back() == '%') percentage->pop_back();
  auto number = base::read_c_double(*percentage);
  if (!number) return std::nullopt;
  const double rounded = std::round(*number);
  BatteryStatus battery;
  battery.percent = rounded <= 0 ? 0 : rounded >= 100 ? 100 : static_cast<std::uint32_t>(rounded);
  battery.state = upower_value(output, "state").value_or("unknown");
  // The time to empty is preferred; with neither line the time stays unset.
  battery.time = upower_value(output, "time to empty");
  if (!battery.time) battery.time = upower_value(output, "time to full");
  return battery;
}

// Reads the first line only and works out the percentage from the current and maximum values.
// Adding half the maximum rounds to the nearest: 2 of 3 gives (200 + 1) / 3 = 67, where plain
// division gives 66. A maximum of 0 is refused before the division.
std::optional<BacklightStatus> parse_backlight(std::string_view output) {
  auto lines = accounts::split_lines(output);
  if (lines.empty()) return std::nullopt;
  auto fields = accounts::split_fields(lines[0], ',');
  if (fields.size() != 5 || fields[1] != "backlight") return std::nullopt;
  auto current = parse_unsigned<std::uint64_t>(fields[2]);
  auto maximum = parse_unsigned<std::uint64_t>(fields[4]);
  if (!current || !maximum || *maximum == 0) return std::nullopt;
  return BacklightStatus{std::string(fields[0]),
                         static_cast<std::uint32_t>((*current * 100 + *maximum / 2) / *maximum)};
}

// All four keys are present in each result, so null (no status) can be told from an empty list.
json tray_json(const TrayStatus& status) {
  json out = {{"network", nullptr}, {"sound", nullptr}, {"battery", nullptr},
              {"brightness", nullptr}};
  if (status.network) {
    json devices = json::array(), wifi = json::array();
    for (const NetDevice& d : status.network->devices) {
      devices.push_back({{"name", d.name}, {"kind", d.kind}, {"state", d.state},
                         {"connection", d.connection}, {"signal", optional_json(d.signal)}});
    }
    for (const WifiNetwork& w : status.network->wifi) {
      wifi.push_back({{"ssid", w.ssid}, {"signal", w.signal}, {"secure", w.secure},
                      {"in_use", w.in_use}});
    }
    out["network"] = {{"wifi_enabled", status.network->wifi_enabled}, {"devices", devices},
                      {"wifi", wifi}};
  }
  if (status.sound) {
    json sinks = json::array();
    for (const SoundSink& s : status.sound->sinks) {
      sinks.push_back({{"id", s.id}, {"name", s.name}, {"default", s.is_default}});
    }
    out["sound"] = {{"volume", status.sound->volume}, {"muted", status.sound->muted},
                    {"sinks", sinks}};
  }
  if (status.battery) {
    out["battery"] = {{"percent", status.battery->percent}, {"state", status.battery->state},
                      {"time", optional_json(status.battery->time)}};
  }
  if (status.brightness) {
    out["brightness"] = {{"device", status.brightness->device},
                         {"percent", status.brightness->percent}};
  }
  return out;
}

// The short form: only the first device whose state is exactly "connected" is described, the lists
// are left out, and brightness is a bare number instead of an object as in tray_json.
json tray_summary(const TrayStatus& status) {
  const json full = tray_json(status);
  json out = {{"network", nullptr}, {"sound", nullptr}, {"battery", full["battery"]},
              {"brightness", nullptr}};
  if (status.network) {
    const NetDevice* connected = nullptr;
    for (const NetDevice& d : status.network->devices) {
      if (d.state == "connected") {
        connected = &d;
        break;
      }
    }
    out["network"] = {
        {"connected", connected != nullptr},
        {"kind", connected ? json(connected->kind) : json(nullptr)},
        {"connection", connected ? json(connected->connection) : json(nullptr)},
        {"signal", connected ? optional_json(connected->signal) : json(nullptr)},
        {"wifi_enabled", status.network->wifi_enabled}};
  }
  if (status.sound) out["sound"] = {{"volume", status.sound->volume}, {"muted", status.sound->muted}};
  if (status.brightness) out["brightness"] = status.brightness->percent;
  return out;
}

// None means that no height is given: for an unknown panel, for a network panel without status or
// with a Wi-Fi device. Two sinks give 142 + 84 = 226, while seven would give 436 and are held at
// 420.
std::optional<int> system_panel_height(const TrayStatus& status, std::string_view panel) {
  if (panel == "sound") {
    if (!status.sound || status.sound->sinks.size() <= 1) return 112;
    return std::min<int>(142 + 42 * static_cast<int>(status.sound->sinks.size()), 420);
  }
  if (panel == "network") {
    if (!status.network) return std::nullopt;
    for (const NetDevice& d : status.network->devices) {
      if (d.kind == "wifi") return std::nullopt;
    }
    // An empty device list is counted as one row, giving 64 + 56 = 120.
    return 64 + 56 * std::max<int>(static_cast<int>(status.network->devices.size()), 1);
  }
  if (panel == "battery") return (status.battery ? 120 : 100) + (status.brightness ? 48 : 0);
  return std::nullopt;
}

// 64 characters can only be a raw key in hex digits; a passphrase has 8 to 63 printable ASCII
// characters. Refusing line breaks also keeps the password on its single line in the file written
// for nmcli.
bool check_wifi_password(std::string_view password) {
  if (password.size() == 64) {
    return std::all_of(password.begin(), password.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
  }
  return password.size() >= 8 && password.size() <= 63 &&
         std::all_of(password.begin(), password.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

}  // namespace wendro::shell
