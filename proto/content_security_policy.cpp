/*
 * Builds the header list that a response starts with, where only the content type varies.
 */
#include "proto/content_security_policy.hpp"

namespace wendro::proto {

HeaderList scheme_headers(std::string_view content_type) {
  return {{"content-type", std::string(content_type)},
          {"content-security-policy", std::string(kContentSecurityPolicy)},
          {"cache-control", "no-store"}};
}

}  // namespace wendro::proto
