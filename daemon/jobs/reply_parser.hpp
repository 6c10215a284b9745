#pragma once

// The streaming parser of model replies: cuts `wendro-file`, `wendro-delete` and `wendro-note`
// blocks out of the reply while it arrives piece by piece. Everything else is ignored.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace wendro::daemon::jobs {

struct FileBlock {
  std::string path;     ///< as written in the tag
  std::string content;  ///< normalised (see `normalise_file_content`)
  bool operator==(const FileBlock&) const = default;
};
struct DeleteBlock {
  std::string path;
  bool operator==(const DeleteBlock&) const = default;
};
struct NoteBlock {
  std::string text;  ///< trimmed at both ends
  bool operator==(const NoteBlock&) const = default;
};
using ReplyBlock = std::variant<FileBlock, DeleteBlock, NoteBlock>;

class ReplyParser {
 public:
  /// Appends a piece (whole UTF-8 characters) and returns the blocks it completed, in order.
  std::vector<ReplyBlock> feed(std::string_view piece);
  /// The end of the reply: an error when it stopped inside a block.
  base::Status finish() const;

  /// The path of the open file block, or empty when none is open.
  const std::string* open_file() const { return state_ == State::kInFile ? &path_ : nullptr; }

 private:
  enum class State { kOutside, kInNote, kInFile };
  State state_ = State::kOutside;
  std::string path_;
  std::string buffer_;
  // How far the buffer was already searched for the current target without a match, so a
  // long block arriving in small pieces is scanned once, not once per piece.
  std::size_t searched_ = 0;
};

/// The `path` attribute of a tag's attribute text, or none (an empty value is a path).
std::optional<std::string> path_attribute(std::string_view attributes);
/// The content of a file block from its raw text: one leading line break dropped, a fenced
/// block unwrapped, trailing white space replaced by one line break (empty stays empty).
std::string normalise_file_content(std::string_view raw);

}  // namespace wendro::daemon::jobs
