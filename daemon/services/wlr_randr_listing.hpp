#pragma once

// What `wlr-randr` prints without arguments, read into the outputs the display methods show.
// (The version in the distribution has no JSON output.)

#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "proto/params.hpp"

namespace wendro::daemon::services {

struct OutputMode {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double refresh = 0;  ///< hertz, three decimals
  bool preferred = false;
  bool operator==(const OutputMode&) const = default;
};

struct OutputInfo {
  std::string description;
  std::vector<OutputMode> modes;  ///< best first
  proto::OutputConfig current;
};

/// The outputs of a listing, in its order. Modes without a size are left out, repeated modes
/// merged, the rest sorted largest and fastest first.
base::Result<std::vector<OutputInfo>> parse_wlr_randr_listing(std::string_view text);

/// round(refresh * 1000) / 1000, halves away from zero.
double round_refresh(double refresh);

}  // namespace wendro::daemon::services
