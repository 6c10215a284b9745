#include "daemon/core/line_reader.hpp"

#include "daemon/core/utf8.hpp"

namespace wendro::daemon::core {

void LineReader::feed(std::string_view bytes) {
  // What earlier lines used is dropped before more is kept, so the buffer holds one line.
  if (start_ > 0) {
    pending_.erase(0, start_);
    scan_ -= start_;
    start_ = 0;
  }
  pending_.append(bytes);
}

LineReader::Line LineReader::make_line(std::string_view text) {
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return Line{std::string(text), valid_utf8(text)};
}

std::optional<LineReader::Line> LineReader::next() {
  std::size_t end = pending_.find('\n', std::max(start_, scan_));
  if (end == std::string::npos) {
    scan_ = pending_.size();
    return std::nullopt;
  }
  Line line = make_line(std::string_view(pending_).substr(start_, end - start_));
  start_ = end + 1;
  scan_ = start_;
  return line;
}

std::optional<LineReader::Line> LineReader::finish() {
  if (start_ >= pending_.size()) return std::nullopt;
  Line line = make_line(std::string_view(pending_).substr(start_));
  start_ = pending_.size();
  scan_ = start_;
  return line;
}

}  // namespace wendro::daemon::core
