#include "daemon/core/line_reader.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "daemon/core/utf8.hpp"

namespace wendro::daemon::core {
namespace {

// What an idle reader keeps: enough for the usual request without growing again.
constexpr std::size_t kKeptCapacity = 64 * 1024;

}  // namespace

void LineReader::resize_storage(std::size_t capacity) {
  if (capacity == 0) {
    data_.reset();
    capacity_ = 0;
    return;
  }
  char* grown = static_cast<char*>(std::realloc(data_.get(), capacity));
  if (!grown) throw std::bad_alloc();
  (void)data_.release();
  data_.reset(grown);
  capacity_ = capacity;
}

void LineReader::append(std::string_view bytes) {
  if (bytes.empty()) return;
  if (size_ + bytes.size() > capacity_) {
    resize_storage(std::max({size_ + bytes.size(), capacity_ * 2, std::size_t{16 * 1024}}));
  }
  std::memcpy(data_.get() + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

void LineReader::compact() {
  if (start_ > 0) {
    std::memmove(data_.get(), data_.get() + start_, size_ - start_);
    size_ -= start_;
    scan_ -= start_;
    start_ = 0;
  }
  if (capacity_ > kKeptCapacity && size_ <= capacity_ / 4) {
    resize_storage(std::max(size_, kKeptCapacity));
  }
}

void LineReader::overflow() {
  overflowed_ = true;
  resize_storage(0);
  size_ = start_ = scan_ = 0;
}

void LineReader::feed(std::string_view bytes) {
  if (overflowed_) return;
  // What earlier lines used is dropped before more is kept, so the buffer holds one line.
  compact();
  append(bytes);
}

LineReader::LineView LineReader::make_line(std::string_view text) {
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return LineView{text, valid_utf8(text)};
}

std::optional<LineReader::LineView> LineReader::next_view() {
  if (overflowed_) return std::nullopt;
  std::size_t end = held().find('\n', std::max(start_, scan_));
  if (end == std::string_view::npos) {
    if (size_ - start_ > max_line_) overflow();
    scan_ = size_;
    return std::nullopt;
  }
  if (end - start_ > max_line_) {
    overflow();
    return std::nullopt;
  }
  LineView line = make_line(held().substr(start_, end - start_));
  start_ = end + 1;
  scan_ = start_;
  return line;
}

std::optional<LineReader::LineView> LineReader::finish_view() {
  if (overflowed_ || start_ >= size_) return std::nullopt;
  if (size_ - start_ > max_line_) {
    overflow();
    return std::nullopt;
  }
  LineView line = make_line(held().substr(start_));
  start_ = size_;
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
