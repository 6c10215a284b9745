/*
 * Turns an indented text listing of displays into OutputInfo values in two passes. read_raw walks
 * the lines and collects what they say into RawOutput, failing with the line number on text it
 * can't place. parse_wlr_randr_listing then applies the rules: it drops unusable modes, merges
 * repeats, sorts what is left and fills in defaults. A mode with a readable but unusable size is
 * thus dropped in the second pass, while a malformed mode line fails the whole listing in the
 * first.
 */
#include "daemon/services/wlr_randr_listing.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>

namespace wendro::daemon::services {
namespace {

// One output as the listing gives it, before the rules below are applied.
struct RawOutput {
  std::string name;
  std::string description;
  bool enabled = false;
  struct Mode {
    // Wider than the 32 bits of OutputMode, so an oversized number can be read here and its mode
    // dropped later instead of failing the listing.
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    double refresh = 0;
    bool preferred = false;
    bool current = false;
  };
  std::vector<Mode> modes;
  // Empty when the line is missing or, for the scale, unreadable; the default is filled in later.
  std::optional<double> scale;
  std::optional<std::string> transform;
};

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// Takes the whole text or nothing: 1920 reads as a number, while 1920a, an empty text or a value
// past 64 bits gives none.
std::optional<std::uint64_t> read_uint(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<double> read_double(std::string_view text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// "1920x1080 px, 60.000000 Hz (preferred, current)" or "0x0 px".
base::Result<RawOutput::Mode> read_mode(std::string_view line) {
  RawOutput::Mode mode;
  std::size_t x = line.find('x');
  std::size_t px = line.find(" px");
  // For "1920x1080 px, 60.000000 Hz" x is 4 and px is 9, so the width is the first 4 characters
  // and the height the 4 between them. An x found after px would make the height's length wrap
  // around.
  if (x == std::string_view::npos || px == std::string_view::npos || x > px) {
    return base::Error("unreadable mode line \"" + std::string(line) + "\"");
  }
  auto width = read_uint(line.substr(0, x));
  auto height = read_uint(line.substr(x + 1, px - x - 1));
  if (!width || !height) return base::Error("unreadable mode size \"" + std::string(line) + "\"");
  mode.width = *width;
  mode.height = *height;
  std::string_view rest = line.substr(px + 3);
  if (rest.starts_with(",")) {
    rest = trim(rest.substr(1));
    std::size_t hz = rest.find(" Hz");
    if (hz == std::string_view::npos) {
      return base::Error("unreadable refresh rate \"" + std::string(line) + "\"");
    }
    auto refresh = read_double(rest.substr(0, hz));
    if (!refresh) return base::Error("unreadable refresh rate \"" + std::string(line) + "\"");
    mode.refresh = *refresh;
    rest = trim(rest.substr(hz + 3));
  }
  // Flags are optional; without parentheses both stay false.
  if (rest.starts_with("(") && rest.ends_with(")")) {
    std::string_view flags = rest.substr(1, rest.size() - 2);
    mode.preferred = flags.find("preferred") != std::string_view::npos;
    mode.current = flags.find("current") != std::string_view::npos;
  }
  return mode;
}

// Reads line by line with two pieces of state: the last output, to which detail lines belong, and
// in_modes, which says whether deeply indented lines are modes.
base::Result<std::vector<RawOutput>> read_raw(std::string_view text) {
  std::vector<RawOutput> outputs;
  bool in_modes = false;
  std::size_t start = 0;
  int number = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Moved on before the line is handled, so the continue statements below can't loop on the same
    // line.
    start = end == std::string_view::npos ? text.size() : end + 1;
    ++number;
    if (trim(line).empty()) continue;
    auto where = [&](std::string what) {
      return base::Error(what).context("line " + std::to_string(number));
    };
    if (line.front() != ' ' && line.front() != '\t') {
      // An output's head line: NAME "DESCRIPTION".
      RawOutput output;
      // Without a quote the search gives npos and the name is the whole line.
      std::size_t quote = line.find(" \"");
      output.name = std::string(trim(line.substr(0, quote)));
      if (quote != std::string_view::npos) {
        std::string_view description = trim(line.substr(quote + 2));
        if (description.ends_with('"')) description.remove_suffix(1);
        output.description = std::string(description);
      } else {
        output.description = output.name;
      }
      outputs.push_back(std::move(output));
      in_modes = false;
      continue;
    }
    if (outputs.empty()) return where("a detail line before any output");
    RawOutput& output = outputs.back();
    std::string_view item = trim(line);
    // Mode lines are indented deeper than the output's own fields.
    bool deep = line.starts_with("    ") || line.starts_with("\t\t");
    if (in_modes && deep) {
      auto mode = read_mode(item);
      if (!mode) return std::move(mode).error().context("line " + std::to_string(number));
      output.modes.push_back(*mode);
      continue;
    }
    // Reaching this point ends the mode list, so a deep line after, say, Position is read as a
    // field again.
    in_modes = false;
    std::size_t colon = item.find(':');
    if (colon == std::string_view::npos) return where("unreadable line \"" + std::string(item) + "\"");
    std::string_view key = item.substr(0, colon);
    std::string_view value = trim(item.substr(colon + 1));
    if (key == "Modes") {
      in_modes = true;
    } else if (key == "Enabled") {
      output.enabled = value == "yes";
    } else if (key == "Scale") {
      output.scale = read_double(value);
    } else if (key == "Transform") {
      output.transform = std::string(value);
    }
    // Make, Model, Serial, Physical size, Position and the like are not needed.
  }
  return outputs;
}

}  // namespace

// For example 59.9504 gives 59.95 and 59.9996 gives 60.
double round_refresh(double refresh) { return std::round(refresh * 1000) / 1000; }

base::Result<std::vector<OutputInfo>> parse_wlr_randr_listing(std::string_view text) {
  auto raw = read_raw(text);
  if (!raw) return std::move(raw).error();
  std::vector<OutputInfo> outputs;
  for (RawOutput& output : raw.value()) {
    if (output.name.empty()) continue;
    OutputInfo info;
    std::optional<proto::Mode> current;
    for (const RawOutput::Mode& m : output.modes) {
      if (m.width == 0 || m.height == 0 || m.width > UINT32_MAX || m.height > UINT32_MAX) continue;
      OutputMode mode{static_cast<std::uint32_t>(m.width), static_cast<std::uint32_t>(m.height),
                      round_refresh(m.refresh), m.preferred};
      // Taken before merging, so the mark survives when this mode repeats an earlier one; with
      // several marked modes the last wins.
      if (m.current) current = proto::Mode{mode.width, mode.height, mode.refresh};
      // Compared after rounding: 59.9501 and 59.9504 both become 59.95 and merge.
      auto same = std::find_if(info.modes.begin(), info.modes.end(), [&](const OutputMode& o) {
        return o.width == mode.width && o.height == mode.height && o.refresh == mode.refresh;
      });
      if (same != info.modes.end()) {
        same->preferred = same->preferred || mode.preferred;
      } else {
        info.modes.push_back(mode);
      }
    }
    std::stable_sort(info.modes.begin(), info.modes.end(),
                     [](const OutputMode& a, const OutputMode& b) {
                       // The product needs 64 bits: 65536 by 65536 is 2^32, which would wrap to 0
                       // in 32.
                       std::uint64_t area_a = std::uint64_t{a.width} * a.height;
                       std::uint64_t area_b = std::uint64_t{b.width} * b.height;
                       if (area_a != area_b) return area_a > area_b;
                       // Whole hertz decide, so 60 goes before 59.95, while 59.95 and 59.94 tie
                       // and keep the listing's order.
                       return std::floor(a.refresh) > std::floor(b.refresh);
                     });
    info.description = output.description;
    info.current.name = output.name;
    info.current.enabled = output.enabled;
    info.current.mode = current;
    info.current.scale = output.scale.value_or(1.0);
    info.current.transform = output.transform.value_or("normal");
    outputs.push_back(std::move(info));
  }
  return outputs;
}

}  // namespace wendro::daemon::services
