#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wendro::daemon::core {

/// Splits a connection's input into lines: a line ends at "\n", and the "\n" and a "\r" just
/// before it are removed. Bytes are fed as they arrive; a line may span any number of reads and
/// is not limited in length. Each new byte is looked at once, so a very long line costs one pass.
class LineReader {
 public:
  /// One line, or what went wrong with it.
  struct Line {
    std::string text;
    bool valid_utf8 = true;
  };

  /// A line as it lies in the reader, valid until the next `feed`.
  struct LineView {
    std::string_view text;
    bool valid_utf8 = true;
  };

  void feed(std::string_view bytes);
  /// The next complete line, if one has arrived.
  std::optional<Line> next();
  /// At the end of input: the last line when it had no "\n".
  std::optional<Line> finish();
  /// As `next` and `finish`, without copying the line.
  std::optional<LineView> next_view();
  std::optional<LineView> finish_view();

 private:
  static LineView make_line(std::string_view text);

  std::string pending_;
  std::size_t start_ = 0;  // where the next line begins in `pending_`
  std::size_t scan_ = 0;   // bytes before this were searched for "\n" already
};

}  // namespace wendro::daemon::core
