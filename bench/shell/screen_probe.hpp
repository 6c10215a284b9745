#pragma once

// Pictures of the session's output taken with grim, to see when a panel page has painted.

#include <string>

#include "base/result.hpp"

namespace wendro::bench {

class ScreenProbe {
 public:
  /// Learns the output's size from one full picture of the session on `display`.
  static base::Result<ScreenProbe> open(const std::string& display);

  /// Pixels of the stock panel page's button colour (#2b2740) in the bottom `rows` of the
  /// output. The page's background is the web view's own (#16141f), so only drawn content, the
  /// launcher button first, counts as the page having painted.
  base::Result<int> page_pixels(int rows) const;

  int width() const { return width_; }
  int height() const { return height_; }

 private:
  std::string display_;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace wendro::bench
