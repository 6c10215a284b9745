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

LineReader::LineView LineReader::make_line(std::string_view text) {
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return LineView{text, valid_utf8(text)};
}

std::optional<LineReader::LineView> LineReader::next_view() {
  std::size_t end = pending_.find('\n', std::max(start_, scan_));
  if (end == std::string::npos) {
    scan_ = pending_.size();
    return std::nullopt;
  }
  LineView line = make_line(std::string_view(pending_).substr(start_, end - start_));
  start_ = end + 1;
  scan_ = start_;
  return line;
}

std::optional<LineReader::LineView> LineReader::finish_view() {
  if (start_ >= pending_.size()) return std::nullopt;
  LineView line = make_line(std::string_view(pending_).substr(start_));
  start_ = pending_.size();
  scan_ = start_;
  return line;
}

std::optional<LineReader::Line> LineReader::next() {
  auto line = next_view();
  if (!line) return std::nullopt;
  return Line{std::string(line->text), line->valid_utf8};
}

std::optional<LineReader::Line> LineReader::finish() {
  auto line = finish_view();
  if (!line) return std::nullopt;
  return Line{std::string(line->text), line->valid_utf8};
}

}  // namespace wendro::daemon::core
