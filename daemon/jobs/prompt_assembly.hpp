#pragma once

// The texts a job sends the model: the system prompt (the contract and the owner's style
// guide) and the user message of a creation or a change. Text that the user typed or an app
// produced never forms tags: its angle brackets are removed.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/result.hpp"
#include "proto/job_kind.hpp"

namespace wendro::daemon::jobs {

inline constexpr std::size_t kMaxShownFile = 204800;
inline constexpr std::size_t kListingBudget = 614400;

base::Result<std::string> system_prompt(const std::string& prompts_dir);
std::string create_message(const std::string& request, const std::string& app_id);

struct ChangeInputs {
  std::string id;
  std::string name;
  std::string version;
  std::string package_dir;
  std::string intent_log;
  std::optional<std::pair<std::int64_t, std::int64_t>> window;
  std::string saved_data;
  proto::JobKind kind = proto::JobKind::kImprove;
  std::string text;  ///< raw, neither trimmed nor cut
};
std::string change_message(const ChangeInputs& in);

/// The lower-case name of a kind as prompts and requests use it ("improve").
std::string kind_word(proto::JobKind kind);

}  // namespace wendro::daemon::jobs
