// Any tool output: the status parsers never crash or hang.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/tray_status.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace wendro::shell;
  (void)split_terse(text);
  (void)parse_devices(text);
  (void)parse_wifi_list(text);
  (void)parse_volume(text);
  (void)parse_sinks(text);
  (void)parse_battery(text);
  (void)parse_backlight(text);
  return 0;
}
