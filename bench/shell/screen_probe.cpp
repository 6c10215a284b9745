/*
 * Runs grim as a child process, takes the picture from its standard output and parses it in
 * memory. Opening a probe takes a full picture to learn the output's size, which later calls need
 * to place their region at the bottom edge. A failure in running grim or in parsing is passed up
 * as an error result.
 */
#include "bench/shell/screen_probe.hpp"

#include <cctype>
#include <cstdlib>

#include "base/child_process.hpp"

namespace wendro::bench {
namespace {

struct Picture {
  int width = 0;
  int height = 0;
  // A view into the string given to parse_ppm, so that string must outlive the Picture.
  std::string_view rgb;  // width * height * 3 bytes
};

// A binary portable pixmap (P6, maxval 255) as grim writes it.
base::Result<Picture> parse_ppm(const std::string& data) {
  std::size_t at = 0;
  // Returns the next header word, skipping white space and comments that run from # to the end of
  // the line; at the end of the data it returns an empty string, which fails the checks below.
  auto token = [&]() -> std::string {
    while (at < data.size()) {
      if (data[at] == '#') {
        while (at < data.size() && data[at] != '\n') ++at;
      } else if (std::isspace(static_cast<unsigned char>(data[at]))) {
        ++at;
      } else {
        break;
      }
    }
    const std::size_t start = at;
    while (at < data.size() && !std::isspace(static_cast<unsigned char>(data[at]))) ++at;
    return data.substr(start, at - start);
  };
  if (token() != "P6") return base::Error("reading grim's picture: not a P6 pixmap");
  Picture picture;
  picture.width = std::atoi(token().c_str());
  picture.height = std::atoi(token().c_str());
  if (token() != "255") return base::Error("reading grim's picture: not 8 bits a channel");
  // Exactly one byte is skipped, as a first pixel byte such as 0x20 would itself look like white
  // space.
  ++at;  // the one white-space byte before the pixels
  const std::size_t size = std::size_t(picture.width) * std::size_t(picture.height) * 3;
  if (picture.width <= 0 || picture.height <= 0 || data.size() < at + size) {
    return base::Error("reading grim's picture: short pixel data");
  }
  picture.rgb = std::string_view(data).substr(at, size);
  return picture;
}

base::Result<std::string> grim(const std::string& display, const std::vector<std::string>& args) {
  base::ChildSpec spec;
  spec.argv = {"grim", "-t", "ppm"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.argv.push_back("-");
  spec.env_overrides = {"WAYLAND_DISPLAY=" + display};
  spec.out = base::Stdio::kPipe;
  spec.err = base::Stdio::kPipe;
  WENDRO_TRY_ASSIGN(base::Captured run,
                    base::run_captured(spec, {}, std::chrono::milliseconds(10000)));
  if (!run.status.success()) {
    return base::Error("grim: " + run.status.describe() + ": " + run.err);
  }
  return std::move(run.out);
}

}  // namespace

base::Result<ScreenProbe> ScreenProbe::open(const std::string& display) {
  WENDRO_TRY_ASSIGN(std::string data, grim(display, {}));
  WENDRO_TRY_ASSIGN(Picture picture, parse_ppm(data));
  ScreenProbe probe;
  probe.display_ = display;
  probe.width_ = picture.width;
  probe.height_ = picture.height;
  return probe;
}

base::Result<int> ScreenProbe::page_pixels(int rows) const {
  // On a 1920 by 1080 output, 40 rows give "0,1040 1920x40".
  const std::string region = "0," + std::to_string(height_ - rows) + " " + std::to_string(width_) +
                             "x" + std::to_string(rows);
  WENDRO_TRY_ASSIGN(std::string data, grim(display_, {"-g", region}));
  WENDRO_TRY_ASSIGN(Picture picture, parse_ppm(data));
  int count = 0;
  for (std::size_t i = 0; i + 2 < picture.rgb.size(); i += 3) {
    // All three values are below 0x80, so comparing plain chars works even where char is signed; a
    // larger channel value would need a cast to unsigned char.
    if (picture.rgb[i] == 0x2b && picture.rgb[i + 1] == 0x27 && picture.rgb[i + 2] == 0x40) {
      ++count;
    }
  }
  return count;
}

}  // namespace wendro::bench
