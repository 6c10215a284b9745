#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace wendro::daemon::backends {

/// The input of one model round.
struct ModelRequest {
  std::string model;
  std::string effort;
  std::string system;
  std::string user;
};

/// The next piece of the reply text; concatenating every piece gives the reply.
struct TextPiece {
  std::string text;
};
/// The plan's rate-limit information as Claude Code reports it (for `record_limits`).
struct LimitsInfo {
  nlohmann::json value;
};
using ModelProgress = std::variant<TextPiece, LimitsInfo>;

/// Where a round sends its progress, in order, from the thread that runs the round. It must
/// not block for long (push into a queue); when the round returns no more items come.
using ProgressSink = std::function<void(ModelProgress)>;

/// The result of a successful round; the text itself went out as progress.
struct ModelReply {
  std::optional<std::string> stop_reason;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t cache_read_input_tokens = 0;
  std::uint64_t cache_creation_input_tokens = 0;
  double cost_usd = 0;
};

}  // namespace wendro::daemon::backends
