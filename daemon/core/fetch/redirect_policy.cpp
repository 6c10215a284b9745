#include "daemon/core/fetch/redirect_policy.hpp"

#include "daemon/core/fetch/fetch_url_check.hpp"

namespace wendro::daemon::fetch {

http::RedirectPolicy fetch_redirect_policy(std::vector<std::string> patterns) {
  return [patterns = std::move(patterns)](const http::Url& target,
                                          const std::vector<std::string>& requested) {
    // `requested` holds the first URL and each target followed so far.
    if (requested.size() > kMaxRedirects) return false;
    return !check_fetch_url(target, patterns).has_value();
  };
}

}  // namespace wendro::daemon::fetch
