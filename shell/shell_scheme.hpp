#pragma once

// What the `wendro://shell/` scheme answers for one request: a file of the surface's root, or
// 404 "not found". The headers come from the shared scheme rules.

#include <string>
#include <string_view>

#include "proto/content_security_policy.hpp"

namespace wendro::shell {

struct SchemeResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  proto::HeaderList headers;  ///< content-type, content-security-policy, cache-control
};

/// The answer to `uri` for a surface serving `root`. Only the host "shell" is served; the path
/// (without query) names a regular file inside the root. A failure logs "404 {uri}".
SchemeResponse serve_shell_file(std::string_view uri, const std::string& root);

}  // namespace wendro::shell
