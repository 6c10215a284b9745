/*
 * Writes small shell scripts that print fixed tool output, and counts their runs. Each script
 * first appends its own name to a log in its folder, and the counter later tallies that log by
 * name, so both functions must be given the same folder.
 */
#include "bench/shell/status_tools.hpp"

#include "base/file_io.hpp"

namespace wendro::bench {

base::Status write_status_tools(const std::string& dir) {
  const struct {
    const char* name;
    const char* script;
  } tools[] = {
      {"nmcli", R"(#!/bin/sh
case "$*" in
  *"DEVICE,TYPE,STATE,CONNECTION device"*)
    printf 'wlp2s0:wifi:connected:Home\nlo:loopback:connected (externally):lo\n' ;;
  *"WIFI radio"*) echo enabled ;;
  *"wifi list"*) printf '*:Home:72:WPA2\n :Neighbours:41:WPA1 WPA2\n :Cafe:20:\n' ;;
  *) exit 1 ;;
esac
)"},
      {"wpctl", R"(#!/bin/sh
case "$1" in
  get-volume) echo "Volume: 0.40" ;;
  status) printf 'Audio\n ├─ Devices:\n │      42. Built-in Audio                      [alsa]\n │\n ├─ Sinks:\n │  *   46. Built-in Audio Analog Stereo        [vol: 0.40]\n │\n ├─ Sources:\n │\n └─ Streams:\n' ;;
  *) exit 1 ;;
esac
)"},
      {"upower", R"(#!/bin/sh
printf '  native-path:          BAT0\n  power supply:         yes\n  battery\n    present:             yes\n    state:               discharging\n    percentage:          81%%\n    time to empty:       3.2 hours\n'
)"},
      {"brightnessctl", R"(#!/bin/sh
echo "intel_backlight,backlight,7500,50%,15000"
)"},
  };
  for (const auto& tool : tools) {
    std::string script = tool.script;
    // The note goes right after the "#!/bin/sh" line; the folder is the bench's own.
    script.insert(script.find('\n') + 1,
                  "echo " + std::string(tool.name) + " >> '" + dir + "/calls.log'\n");
    // Mode 0755 lets the script be run by name through PATH. The log line comes before the tool's
    // own case, so a call that ends in exit 1 counts too.
    WENDRO_TRY(base::write_file_atomic(dir + "/" + tool.name, script, 0755));
  }
  return {};
}

// Totals run from the first logged call, so the runs in a spell are the difference of two
// readings. A log that can't be read, as before the first run, gives an empty map.
std::map<std::string, int> status_tool_calls(const std::string& dir) {
  std::map<std::string, int> calls;
  auto text = base::read_file(dir + "/calls.log");
  if (!text) return calls;
  std::size_t start = 0;
  // Only text closed by a line end counts: "nmcli", "wpctl", "nmcli" on three lines give nmcli 2
  // and wpctl 1.
  for (std::size_t end; (end = text->find('\n', start)) != std::string::npos; start = end + 1) {
    ++calls[text->substr(start, end - start)];
  }
  return calls;
}

}  // namespace wendro::bench
