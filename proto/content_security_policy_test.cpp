/*
 * Checks the names, values and order of the fixed response headers.
 */
#include "proto/content_security_policy.hpp"

#include <gtest/gtest.h>

namespace wendro::proto {
namespace {

TEST(SchemeHeaders, FixedHeadersInOrder) {
  HeaderList headers = scheme_headers("text/plain");
  // Stops the test here on a wrong count, before the indexing below could run past the end.
  ASSERT_EQ(headers.size(), 3u);
  EXPECT_EQ(headers[0], (std::pair<std::string, std::string>{"content-type", "text/plain"}));
  EXPECT_EQ(headers[1].first, "content-security-policy");
  EXPECT_EQ(headers[1].second,
            "default-src wendro: data: blob: 'unsafe-inline' 'unsafe-eval'; connect-src wendro:; "
            "form-action 'none'; base-uri wendro:");
  // The two joined literals hold 84 and 36 characters.
  EXPECT_EQ(headers[1].second.size(), 120u);
  EXPECT_EQ(headers[2], (std::pair<std::string, std::string>{"cache-control", "no-store"}));
}

}  // namespace
}  // namespace wendro::proto
