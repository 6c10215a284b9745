#pragma once

// One model call of a job: the prompt goes to the backend, the reply's blocks are written into
// the job's work folder while it streams, progress goes out as `job` events.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "daemon/backends/cancel_token.hpp"
#include "daemon/backends/model_error.hpp"
#include "daemon/core/state.hpp"

namespace wendro::daemon::jobs {

struct ModelCall {
  std::string system;
  std::string user;
  core::StatePtr state;
  std::string folder;
  bool allow_delete = false;
  backends::CancelToken token;
  std::uint64_t job_id = 0;
};

struct ReplyOutcome {
  std::vector<std::string> written;
  std::vector<std::string> deleted;
  std::optional<std::string> note;
  std::optional<std::string> name;
};

using ModelCallResult = std::variant<ReplyOutcome, backends::ModelError>;

asio::awaitable<ModelCallResult> model_round(ModelCall call);

}  // namespace wendro::daemon::jobs
