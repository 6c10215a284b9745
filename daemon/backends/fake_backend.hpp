#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/backends/api_stream.hpp"
#include "daemon/backends/cancel_token.hpp"
#include "daemon/backends/model_types.hpp"

namespace wendro::daemon::backends {

/// The canned reply for a user message: a creation reply (the editor, or the network test when
/// the app id contains "nettest") or, for a change prompt, the change chosen by the marker
/// words of its request.
struct FakeReply {
  std::string text;
  bool change = false;
};
FakeReply fake_reply(std::string_view user_message);

/// Answers a round without any model: the canned reply in pieces of whole characters, with a
/// pause between them that a cancel cuts short. Fails only by cancellation.
RoundOutcome fake_backend(const ModelRequest& request, std::uint64_t job_id,
                          const ProgressSink& sink, const CancelToken& cancel);

/// The content of `<wendro-current path="{path}">` in a prompt, or none.
std::optional<std::string> current_file_from_prompt(std::string_view prompt,
                                                    std::string_view path);

/// `html` with `snippet` and a line end put before its last "</body>" (or appended).
std::string insert_before_body(std::string_view html, std::string_view snippet);

/// The text's lines without those that hold the fake changes' error scripts.
std::string strip_fake_error_lines(std::string_view text);

/// "my-notes" gives "My Notes".
std::string app_name_from_id(std::string_view id);

/// `manifest` asking for the clipboard: "clipboard = false" turned true, else the key set in
/// its existing `[permissions]` table, else that table appended.
std::string manifest_with_clipboard(std::string_view manifest);

/// The pause between pieces of a creation reply: `WENDRO_FAKE_DELAY_MS` or 12 ms.
std::chrono::milliseconds fake_creation_delay();

}  // namespace wendro::daemon::backends
