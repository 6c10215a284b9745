/*
 * Turns a model error's kind into the one sentence shown to users, splicing in `detail` for the
 * kinds whose factory takes a text and ignoring it for the others.
 */
#include "daemon/backends/model_error.hpp"

namespace wendro::daemon::backends {

std::string backend_problem_text(const ModelError& error) {
  using Kind = ModelError::Kind;
  switch (error.kind) {
    case Kind::kNotInstalled:
      return "Claude Code isn't installed in this session (vm/provision.sh installs it)";
    case Kind::kNotSignedIn:
      return "Claude Code isn't signed in: run `claude auth login` in a terminal (" +
             error.detail + ")";
    case Kind::kNoApiKey:
      return "no Claude API key: add one in Settings \u2192 Creating apps";
    case Kind::kKeyRefused:
      return "the Claude API refused the key: " + error.detail +
             " (change it in Settings \u2192 Creating apps)";
    case Kind::kUsageLimit:
      return "usage limit reached: " + error.detail;
    case Kind::kCancelled:
      return "cancelled";
    case Kind::kOther:
      return error.detail;
  }
  // Reached only if `kind` holds a value outside the enumerators, as each listed case returns by
  // itself.
  return error.detail;
}

}  // namespace wendro::daemon::backends
