/*
 * Feeds reply text to the parser and carries out each completed block at once, so files reach the
 * work folder while the reply is still streaming. Each path used is normalised and checked before
 * it touches the disk. Lists, note, name and counters build up over the calls, and progress copies
 * them into a snapshot. Blocks applied before a failing one stay applied.
 */
#include "daemon/jobs/reply_applier.hpp"

#include <algorithm>

#include <toml++/toml.h>

#include "base/log.hpp"
#include "daemon/jobs/package_paths.hpp"
#include "daemon/jobs/text_scan.hpp"
#include "proto/manifest.hpp"

namespace wendro::daemon::jobs {
namespace {

std::optional<std::string> manifest_name(const std::string& content) {
  try {
    toml::table table = toml::parse(content);
    // A missing name, one that is not a string and a text that does not parse all give no name
    // rather than an error.
    if (auto name = table["name"].value<std::string>()) return *name;
  } catch (const toml::parse_error&) {
  }
  return std::nullopt;
}

/// The checked, normalised form of a reply's path, or the "bad file path" failure.
base::Result<std::string> checked_path(const std::string& raw) {
  std::string path = normalise_package_path(raw);
  // The file calls take C strings, which end at the first NUL, so without this test the name
  // opened could be shorter than the name checked.
  if (path.find('\0') != std::string::npos) {
    return base::Error("bad file path: path contains a NUL character");
  }
  auto checked = proto::check_package_path(path);
  if (!checked) return base::Error("bad file path: " + checked.error().to_string());
  return path;
}

}  // namespace

base::Status ReplyApplier::apply_text(std::string_view piece) {
  chars_ += char_count(piece);
  for (ReplyBlock& block : parser_.feed(piece)) {
    WENDRO_TRY(apply_block(std::move(block)));
  }
  return {};
}

base::Status ReplyApplier::apply_block(ReplyBlock block) {
  if (auto* note = std::get_if<NoteBlock>(&block)) {
    note_ = std::move(note->text);
    return {};
  }
  if (auto* del = std::get_if<DeleteBlock>(&block)) {
    // Tested before the path, so where deletions are off even a bad path is skipped instead of
    // ending the reply.
    if (!allow_delete_) return {};
    WENDRO_TRY_ASSIGN(std::string path, checked_path(del->path));
    if (path == "manifest.toml" || reserved_path(path)) return {};
    WENDRO_TRY_ASSIGN(bool removed, remove_regular_beneath(folder_, path));
    if (removed) deleted_.push_back(path);
    return {};
  }
  auto& file = std::get<FileBlock>(block);
  WENDRO_TRY_ASSIGN(std::string path, checked_path(file.path));
  if (path == "manifest.toml") name_ = manifest_name(file.content);
  if (reserved_path(path)) {
    base::log_line("ignoring reserved file " + file.path);
    return {};
  }
  bytes_written_ += file.content.size();
  // Both limits are tested before the write, so the refused file is not created. A rewrite adds
  // its bytes again. The count is of files already listed, so once 100 are there even a rewrite of
  // one of them fails.
  if (written_.size() >= kMaxReplyFiles || bytes_written_ > kMaxReplyBytes) {
    return base::Error("the app is too large");
  }
  WENDRO_TRY(write_beneath(folder_, path, file.content));
  if (std::find(written_.begin(), written_.end(), path) == written_.end()) {
    written_.push_back(std::move(path));
  }
  return {};
}

ReplyProgress ReplyApplier::progress() const {
  ReplyProgress p;
  if (const std::string* open = parser_.open_file()) p.current_file = *open;
  p.chars = chars_;
  p.files = written_;
  p.name = name_;
  return p;
}

}  // namespace wendro::daemon::jobs
