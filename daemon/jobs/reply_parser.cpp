/*
 * Cuts blocks out of text that arrives in pieces by running a small state machine over one growing
 * buffer. Outside a block, `feed` drops chatter up to the next opening tag; inside one, it waits
 * for the closing tag and turns the raw text between them into a block. The loop goes on until the
 * buffer holds no further complete tag, so one piece can complete several blocks. Where the search
 * stopped is kept between calls and must go back to 0 whenever the front of the buffer is erased.
 */
#include "daemon/jobs/reply_parser.hpp"

#include "daemon/jobs/text_scan.hpp"
#include "proto/unicode.hpp"

namespace wendro::daemon::jobs {
namespace {

constexpr std::string_view kOpen = "<wendro-";
constexpr std::string_view kFileClose = "</wendro-file>";
constexpr std::string_view kNoteClose = "</wendro-note>";

void skip_white_space(std::string_view text, std::size_t& pos) {
  while (pos < text.size()) {
    std::size_t next = pos;
    if (!proto::is_white_space(next_char(text, next))) return;
    pos = next;
  }
}

}  // namespace

std::optional<std::string> path_attribute(std::string_view attributes) {
  std::size_t pos = 0;
  bool after_space = true;  // the start of the text counts as a boundary
  while (pos < attributes.size()) {
    // A match must follow white space, so the tail of `xpath` doesn't count; a longer name such as
    // `pathway` fails at the `=` test below and the scan goes on.
    if (after_space && attributes.substr(pos, 4) == "path") {
      std::size_t at = pos + 4;
      skip_white_space(attributes, at);
      if (at < attributes.size() && attributes[at] == '=') {
        ++at;
        skip_white_space(attributes, at);
        if (at < attributes.size() && (attributes[at] == '"' || attributes[at] == '\'')) {
          std::size_t end = attributes.find(attributes[at], at + 1);
          if (end == std::string_view::npos) return std::nullopt;
          return std::string(attributes.substr(at + 1, end - at - 1));
        }
      }
    }
    after_space = proto::is_white_space(next_char(attributes, pos));
  }
  return std::nullopt;
}

std::string normalise_file_content(std::string_view raw) {
  std::string_view text = raw;
  if (text.starts_with("\r\n")) {
    text.remove_prefix(2);
  } else if (text.starts_with("\n")) {
    text.remove_prefix(1);
  }
  std::string_view trimmed = proto::trim_white_space(text);
  // Seven characters at least keep the two fences from overlapping: "```" alone both starts and
  // ends with a fence, and `size() - 6` would wrap around.
  if (trimmed.size() >= 7 && trimmed.starts_with("```") && trimmed.ends_with("```")) {
    std::string_view inner = trimmed.substr(3, trimmed.size() - 6);
    // The rest of the opening fence's line, such as a language name, goes too: "```js\nlet
    // a;\n```" has the inner text "js\nlet a;\n", and what follows its first line break is kept.
    std::size_t line_end = inner.find('\n');
    if (line_end == std::string_view::npos) return {};
    text = inner.substr(line_end + 1);
  }
  text = trim_end_white_space(text);
  if (text.empty()) return {};
  std::string out(text);
  out += '\n';
  return out;
}

std::vector<ReplyBlock> ReplyParser::feed(std::string_view piece) {
  std::vector<ReplyBlock> blocks;
  buffer_.append(piece);
  for (;;) {
    if (state_ == State::kOutside) {
      std::size_t open = buffer_.find(kOpen);
      if (open == std::string::npos) {
        // Keep only a partial "<wendro-" at the very end; chatter costs no memory.
        std::size_t lt = buffer_.rfind('<');
        // For "hi <wend" the tail "<wend" stays, as the next piece may complete the tag; for "a <
        // b" nothing stays. The last `<` is enough, because the opening text has that character
        // only at its start.
        if (lt != std::string::npos && buffer_.size() - lt <= kOpen.size() &&
            kOpen.starts_with(std::string_view(buffer_).substr(lt))) {
          buffer_.erase(0, lt);
        } else {
          buffer_.clear();
        }
        searched_ = 0;
        return blocks;
      }
      if (open > 0) {
        buffer_.erase(0, open);
        searched_ = 0;
      }
      std::size_t gt = buffer_.find('>', std::max(kOpen.size(), searched_));
      if (gt == std::string::npos) {
        searched_ = buffer_.size();
        return blocks;
      }
      // A copy, because `name` and `attributes` point into it after the buffer is erased.
      std::string tag = buffer_.substr(1, gt - 1);
      buffer_.erase(0, gt + 1);
      searched_ = 0;

      std::string_view name = tag, attributes;
      for (std::size_t pos = 0; pos < tag.size();) {
        std::size_t start = pos;
        if (proto::is_white_space(next_char(tag, pos))) {
          name = std::string_view(tag).substr(0, start);
          attributes = std::string_view(tag).substr(pos);
          break;
        }
      }
      while (name.ends_with('/')) name.remove_suffix(1);
      if (name == "wendro-file") {
        // Without a path the state stays outside, so the content and its closing tag are then
        // passed over as chatter.
        if (auto path = path_attribute(attributes)) {
          state_ = State::kInFile;
          path_ = std::move(*path);
        }
      } else if (name == "wendro-note") {
        state_ = State::kInNote;
      } else if (name == "wendro-delete") {
        if (auto path = path_attribute(attributes)) blocks.push_back(DeleteBlock{std::move(*path)});
      }
      continue;
    }
    std::string_view close = state_ == State::kInFile ? kFileClose : kNoteClose;
    // A match may straddle the part searched before, so step back by the tag's length.
    std::size_t from = searched_ >= close.size() ? searched_ - (close.size() - 1) : 0;
    std::size_t end = buffer_.find(close, from);
    if (end == std::string::npos) {
      searched_ = buffer_.size();
      return blocks;
    }
    // This view points into the buffer, so the block must be built before the erase below.
    std::string_view raw = std::string_view(buffer_).substr(0, end);
    if (state_ == State::kInFile) {
      blocks.push_back(FileBlock{std::move(path_), normalise_file_content(raw)});
      path_.clear();
    } else {
      blocks.push_back(NoteBlock{std::string(proto::trim_white_space(raw))});
    }
    buffer_.erase(0, end + close.size());
    searched_ = 0;
    state_ = State::kOutside;
  }
}

base::Status ReplyParser::finish() const {
  switch (state_) {
    // An opening tag still incomplete at the end counts as chatter, not as an error.
    case State::kOutside:
      return {};
    case State::kInNote:
      return base::Error("the reply stopped in the middle of its note");
    case State::kInFile:
      return base::Error("the reply stopped in the middle of " + path_);
  }
  return {};
}

}  // namespace wendro::daemon::jobs
