// The listing comes from another program: any text parses or fails, and parsed outputs have
// named outputs and real, sorted modes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "daemon/services/wlr_randr_listing.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wendro::daemon::services;
  auto outputs = parse_wlr_randr_listing(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!outputs) return 0;
  for (const OutputInfo& output : *outputs) {
    if (output.current.name.empty()) std::abort();
    for (std::size_t i = 0; i < output.modes.size(); ++i) {
      const OutputMode& mode = output.modes[i];
      if (mode.width == 0 || mode.height == 0) std::abort();
      if (i > 0) {
        const OutputMode& before = output.modes[i - 1];
        if (std::uint64_t{before.width} * before.height < std::uint64_t{mode.width} * mode.height) {
          std::abort();
        }
      }
    }
  }
  return 0;
}
