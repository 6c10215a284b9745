/*
 * Keeps the safe-mode reason and the last part failure as two small files in the runtime folder,
 * so they outlive the shell process. Writing first makes sure of the folder and replaces a file as
 * a whole; reading and removing use the path as it is. The `safe-mode` file alone decides whether
 * there is a reason; the failure only adds to it.
 */
#include "shell/safe_markers.hpp"

#include <unistd.h>

#include "accounts/text.hpp"
#include "base/file_io.hpp"
#include "base/log.hpp"
#include "proto/paths.hpp"
#include "proto/runtime_dir.hpp"

namespace wendro::shell {
namespace {

std::string marker_path(std::string_view name) {
  return proto::join_path(proto::runtime_dir(), name);
}

base::Status write_marker(std::string_view name, std::string_view text) {
  // The folder may sit in the shared temporary folder; it must be ours before we write there.
  WENDRO_TRY_ASSIGN(std::string dir, proto::ensure_runtime_dir());
  return base::write_file_atomic(proto::join_path(dir, name), text, 0600);
}

std::optional<std::string> read_marker(std::string_view name) {
  auto text = base::read_file(marker_path(name));
  // Text that isn't valid UTF-8 counts as no marker at all.
  if (!text || !accounts::is_valid_utf8(*text)) return std::nullopt;
  return std::string(accounts::trim_unicode(*text));
}

}  // namespace

void write_safe_mode(std::string_view reason) {
  base::Status written = write_marker(kSafeModeMarker, reason);
  if (!written) {
    base::log_line("writing " + marker_path(kSafeModeMarker) + ": " + written.error().to_string());
  }
}

// The result is dropped because `part_broken` has already logged the same message.
void write_failure_marker(std::string_view message) {
  (void)write_marker(kFailureMarker, message);
}

// Both go together, so that an old failure doesn't turn up as the last problem of a later safe
// mode.
void clear_safe_mode() {
  ::unlink(marker_path(kSafeModeMarker).c_str());
  ::unlink(marker_path(kFailureMarker).c_str());
}

std::optional<std::string> read_safe_mode() {
  std::optional<std::string> reason = read_marker(kSafeModeMarker);
  if (!reason) return std::nullopt;
  // An empty or blank file still asks for safe mode; only the wording is filled in.
  if (reason->empty()) *reason = "Safe mode was requested.";
  std::optional<std::string> failure = read_marker(kFailureMarker);
  if (failure && !failure->empty()) *reason += " Last problem: " + *failure;
  return reason;
}

}  // namespace wendro::shell
