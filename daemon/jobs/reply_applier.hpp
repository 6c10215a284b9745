#pragma once

// Writes the blocks of a model reply into a job's work folder under the reply limits: at most
// 100 distinct files and 2 MiB of file content. Deletions only when the job allows them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "daemon/jobs/reply_parser.hpp"

namespace wendro::daemon::jobs {

inline constexpr std::size_t kMaxReplyFiles = 100;
inline constexpr std::uint64_t kMaxReplyBytes = 2097152;

/// What the job shows while the reply streams in.
struct ReplyProgress {
  std::optional<std::string> current_file;
  std::uint64_t chars = 0;
  std::vector<std::string> files;
  std::optional<std::string> name;
};

class ReplyApplier {
 public:
  ReplyApplier(std::string folder, bool allow_delete)
      : folder_(std::move(folder)), allow_delete_(allow_delete) {}

  /// One text piece of the reply: counted, parsed and its completed blocks applied in order.
  /// The first failing block ends the call with its message.
  base::Status apply_text(std::string_view piece);
  /// The end of the reply (the parser's check).
  base::Status finish() const { return parser_.finish(); }
  ReplyProgress progress() const;

  const std::vector<std::string>& written() const { return written_; }
  const std::vector<std::string>& deleted() const { return deleted_; }
  const std::optional<std::string>& note() const { return note_; }
  const std::optional<std::string>& name() const { return name_; }
  std::uint64_t chars() const { return chars_; }

 private:
  base::Status apply_block(ReplyBlock block);

  std::string folder_;
  bool allow_delete_;
  ReplyParser parser_;
  std::vector<std::string> written_;
  std::vector<std::string> deleted_;
  std::optional<std::string> note_;
  std::optional<std::string> name_;
  std::uint64_t chars_ = 0;
  std::uint64_t bytes_written_ = 0;
};

}  // namespace wendro::daemon::jobs
