/*
 * Pins down the URL rules with tables of addresses and expected answers, many of them look-alikes
 * that differ from an accepted URL in one detail. The browser window relies on these answers to
 * block pages and to close itself.
 */
#include "host/app/browser_urls.hpp"

#include <gtest/gtest.h>

namespace wendro::host::app {
namespace {

TEST(BrowserUrls, Browsable) {
  struct Case {
    const char* url;
    bool browsable;
  };
  const Case cases[] = {
      {"https://claude.ai/oauth/authorize?x=1", true},
      {"https://example.com", true},
      {"https://", false},
      {"HTTPS://claude.ai/", false},
      {"http://example.com/", false},
      {"http://localhost", true},
      {"http://localhost:54545/callback?code=1", true},
      {"http://127.0.0.1:8080/", true},
      {"http://[::1]:8080/cb", true},
      {"http://[::1]", true},
      {"http://user@localhost:1/", true},
      {"http://localhost@evil.example/", false},
      {"http://localhost.evil.example/", false},
      {"file:///etc/passwd", false},
      {"about:blank", true},
      {"about:blank#x", false},
      {"javascript:alert(1)", false},
  };
  for (const auto& c : cases) {
    // Adds the URL to a failure's message, since all cases share one expectation.
    SCOPED_TRACE(c.url);
    EXPECT_EQ(is_browsable_url(c.url), c.browsable);
  }
}

// Upper case, subdomains and a port must still match; a longer name that merely ends or begins
// with a provider domain must not.
TEST(BrowserUrls, Provider) {
  struct Case {
    const char* url;
    bool provider;
  };
  const Case cases[] = {
      {"https://claude.ai/login", true},
      {"https://CLAUDE.AI/login", true},
      {"https://console.anthropic.com/x", true},
      {"https://claude.com:443/", true},
      {"https://notclaude.ai/", false},
      {"https://claude.ai.evil.example/", false},
      {"http://claude.ai/", false},
      {"https://accounts.google.com/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(is_provider_url(c.url), c.provider);
  }
}

TEST(BrowserUrls, LoopbackAndAuthority) {
  EXPECT_TRUE(is_loopback_url("http://localhost:3000/done"));
  EXPECT_TRUE(is_loopback_url("http://127.0.0.1/done"));
  EXPECT_TRUE(is_loopback_url("http://[::1]:3000/done"));
  EXPECT_FALSE(is_loopback_url("https://localhost/done"));
  EXPECT_FALSE(is_loopback_url("http://localhostevil.example/"));
  // The authority keeps user and port; only the host check strips them.
  EXPECT_EQ(url_authority("https://user@claude.ai:443/path?q#f"), "user@claude.ai:443");
  EXPECT_EQ(url_authority("about:blank"), "about:blank");
  EXPECT_EQ(url_authority("https://claude.ai?x"), "claude.ai");
}

}  // namespace
}  // namespace wendro::host::app
