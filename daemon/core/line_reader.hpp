#pragma once

#include <cstddef>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace wendro::daemon::core {

/// Splits a connection's input into lines: a line ends at "\n", and the "\n" and a "\r" just
/// before it are removed. Bytes are fed as they arrive; a line may span any number of reads.
/// Each new byte is looked at once, so a very long line costs one pass.
///
/// A line longer than `max_line` bytes is not kept: once it passes the limit the reader frees
/// what it held, reports `overflowed` and takes no more input, so a line without an end never
/// costs more than the limit.
class LineReader {
 public:
  /// One line, or what went wrong with it.
  struct Line {
    std::string text;
    bool valid_utf8 = true;
  };

  /// A line as it lies in the reader, valid until the next `feed` or `compact`.
  struct LineView {
    std::string_view text;
    bool valid_utf8 = true;
  };

  explicit LineReader(std::size_t max_line = std::numeric_limits<std::size_t>::max())
      : max_line_(max_line) {}

  void feed(std::string_view bytes);
  /// The next complete line, if one has arrived.
  std::optional<Line> next();
  /// At the end of input: the last line when it had no "\n".
  std::optional<Line> finish();
  /// As `next` and `finish`, without copying the line.
  std::optional<LineView> next_view();
  std::optional<LineView> finish_view();

  /// Drops the lines already taken; a buffer that grew for a long line is given back, so an
  /// idle connection holds little after a large request.
  void compact();
  /// True once a line passed the limit; nothing more comes out of the reader.
  bool overflowed() const { return overflowed_; }
  /// The bytes the reader holds on to (its buffer, used or not).
  std::size_t held_bytes() const { return capacity_; }

 private:
  struct Free {
    void operator()(char* p) const { std::free(p); }
  };

  static LineView make_line(std::string_view text);
  std::string_view held() const { return {data_.get(), size_}; }
  void append(std::string_view bytes);
  void resize_storage(std::size_t capacity);
  void overflow();

  std::size_t max_line_;
  // Grown with realloc, which moves a large block by remapping its pages instead of copying
  // them: a long line never needs its old and new copies at once.
  std::unique_ptr<char, Free> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t start_ = 0;  // where the next line begins
  std::size_t scan_ = 0;   // bytes before this were searched for "\n" already
  bool overflowed_ = false;
};

}  // namespace wendro::daemon::core
