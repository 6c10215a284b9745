#include "daemon/backends/sse.hpp"

#include <cstring>

#include "daemon/backends/text_util.hpp"

namespace wendro::daemon::backends {
namespace {

/// Calls `line` for each line of an event's text: lines end at "\n", and one "\r" before a
/// "\n" is removed (the last line, which has no "\n", keeps its "\r").
template <typename F>
void for_each_line(std::string_view event, F&& line) {
  std::size_t start = 0;
  while (start <= event.size()) {
    std::size_t end = event.find('\n', start);
    bool last = end == std::string_view::npos;
    std::string_view text = event.substr(start, last ? std::string_view::npos : end - start);
    if (!last && !text.empty() && text.back() == '\r') text.remove_suffix(1);
    line(text);
    if (last) break;
    start = end + 1;
  }
}

/// The value of a data line, or none for any other line.
std::optional<std::string_view> data_value(std::string_view line) {
  if (line.substr(0, 5) != "data:") return std::nullopt;
  line.remove_prefix(5);
  if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  return line;
}

}  // namespace

std::string collect_sse_data_lines(std::string_view event, bool* has_data) {
  std::string joined;
  bool any = false;
  for_each_line(event, [&](std::string_view line) {
    auto value = data_value(line);
    if (!value) return;
    if (any) joined += '\n';
    joined.append(*value);
    any = true;
  });
  if (has_data != nullptr) *has_data = any;
  return joined;
}

void SseReader::keep_tail() {
  // `src_` may be `buffer_` itself: the tail moves down within it then.
  if (src_.data() == buffer_.data()) {
    buffer_.erase(0, start_);
  } else {
    buffer_.assign(src_.substr(start_));
  }
  scan_ -= start_;
  line_ -= start_;
  if (first_) first_->begin -= start_;
  start_ = 0;
  src_ = buffer_;
}

void SseReader::feed(std::string_view bytes) {
  keep_tail();
  if (buffer_.empty()) {
    // Nothing unfinished: the piece is cut where it lies.
    src_ = bytes;
  } else {
    buffer_.append(bytes);
    src_ = buffer_;
  }
}

std::string SseReader::take_pending() && {
  keep_tail();
  return std::move(buffer_);
}

std::optional<std::string_view> SseReader::next() { return next_event(true); }

std::optional<std::string_view> SseReader::next_raw() { return next_event(false); }

void SseReader::take_line(std::size_t end) {
  auto value = data_value(src_.substr(line_, end - line_));
  if (!value) return;
  std::size_t begin = static_cast<std::size_t>(value->data() - src_.data());
  if (!first_) {
    first_ = Span{begin, value->size()};
    return;
  }
  if (!several_) {
    joined_.assign(src_.substr(first_->begin, first_->size));
    several_ = true;
  }
  joined_ += '\n';
  joined_.append(*value);
}

std::optional<std::string_view> SseReader::next_event(bool decode) {
  for (;;) {
    // Every separator holds a "\n": at each line end, "\n\n" starts there and "\r\n\r\n" one
    // byte before, and the first line end that begins either is the earliest separator. Lines
    // are taken as their ends are passed, so the event is not searched a second time.
    const char* data = src_.data();
    const std::size_t size = src_.size();
    std::size_t end = std::string::npos, sep = 0;
    while (scan_ < size) {
      const void* found = std::memchr(data + scan_, '\n', size - scan_);
      if (found == nullptr) {
        scan_ = size;
        break;
      }
      std::size_t p = static_cast<std::size_t>(static_cast<const char*>(found) - data);
      if (p + 1 >= size) {
        scan_ = p;  // "\n\n" or "\r\n\r\n" may still come
        break;
      }
      if (data[p + 1] == '\n') {
        end = p;
        sep = 2;
        break;
      }
      bool cr_before = p > start_ && data[p - 1] == '\r';
      if (cr_before && data[p + 1] == '\r') {
        if (p + 2 >= size) {
          scan_ = p;
          break;
        }
        if (data[p + 2] == '\n') {
          end = p - 1;
          sep = 4;
          break;
        }
      }
      take_line(cr_before ? p - 1 : p);
      line_ = p + 1;
      scan_ = p + 1;
    }
    if (end == std::string::npos) {
      keep_tail();
      return std::nullopt;
    }
    // The last line has no "\n" of its own, so it keeps a "\r" at its end.
    take_line(end);
    start_ = end + sep;
    scan_ = start_;
    line_ = start_;
    std::optional<Span> first = first_;
    bool several = several_;
    first_.reset();
    several_ = false;
    if (!first) continue;
    std::string_view out =
        several ? std::string_view(joined_) : src_.substr(first->begin, first->size);
    if (decode && !is_valid_utf8(out)) {
      lossy_ = utf8_lossy(out);
      out = lossy_;
    }
    return out;
  }
}

std::vector<nlohmann::json> split_sse_events(std::string& buffer, std::string_view bytes) {
  buffer.append(bytes);
  SseReader reader(std::move(buffer));
  std::vector<nlohmann::json> events;
  while (auto data = reader.next()) {
    auto value = nlohmann::json::parse(*data, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) continue;
    events.push_back(std::move(value));
  }
  buffer = std::move(reader).take_pending();
  return events;
}

}  // namespace wendro::daemon::backends
