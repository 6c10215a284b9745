/*
 * Covers the rules for where an app's fetch may go: host patterns, the URL check with its exact
 * messages, the redirect policy and the resolver that accepts public addresses only. The first two
 * are tables of cases run through one loop, with the case's input traced so a failure names its
 * row. The resolver tests go through real name lookup.
 */
#include "daemon/core/fetch/fetch_url_check.hpp"

#include <gtest/gtest.h>

#include "daemon/core/fetch/public_resolver.hpp"
#include "daemon/core/fetch/redirect_policy.hpp"

namespace wendro::daemon::fetch {
namespace {

TEST(HostAllowed, PatternTable) {
  struct Case {
    const char* host;
    std::vector<std::string> patterns;
    bool allowed;
  };
  // The refused hosts sit close to a granted one: the bare domain, a name that merely ends in the
  // same letters, and the domain used as a prefix of another.
  const Case cases[] = {
      {"api.example.com", {"api.example.com"}, true},
      {"API.Example.COM", {"api.example.com"}, true},
      {"api.example.com.", {"api.example.com"}, true},
      {"api.example.com..", {"api.example.com"}, true},
      {"example.com", {"api.example.com"}, false},
      {"www.example.com", {"*.example.com"}, true},
      {"a.b.example.com", {"*.example.com"}, true},
      {"example.com", {"*.example.com"}, false},
      {"badexample.com", {"*.example.com"}, false},
      {"example.com.evil.test", {"*.example.com"}, false},
      {"example.com", {"*"}, false},
      {"anything.test", {"*."}, false},
      {"x.test", {"other.test", "x.test"}, true},
      {"x.test", {}, false},
      {"x.test", {"X.test"}, false},  // patterns are stored normalised; taken as they stand
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " vs " + (c.patterns.empty() ? "" : c.patterns[0]));
    EXPECT_EQ(host_allowed(c.host, c.patterns), c.allowed);
  }
}

// Each URL goes through the real parser first, so the table also covers how parsing and checking
// fit together: upper-case schemes and hosts, and addresses in unusual notations.
TEST(CheckFetchUrl, RefusalTable) {
  struct Case {
    const char* url;
    std::vector<std::string> patterns;
    const char* error;  // nullptr: allowed
  };
  // Several address rows carry a pattern that would match the host, such as "*.1" for 0x7f.1,
  // which parses to 127.0.0.1. They show that a grant doesn't override the address rule.
  // 2130706433 is the same address as one decimal number, and 0177 is octal for 127.
  const Case cases[] = {
      {"https://api.example.com/v1?q=1", {"api.example.com"}, nullptr},
      {"HTTP://API.EXAMPLE.COM:8080/", {"api.example.com"}, nullptr},
      {"ftp://api.example.com/", {"api.example.com"}, "only http and https are allowed, not ftp"},
      {"file:///etc/passwd", {"api.example.com"}, "only http and https are allowed, not file"},
      {"data:text/plain,hi", {"api.example.com"}, "only http and https are allowed, not data"},
      {"http://127.0.0.1/", {"127.0.0.1"}, "IP addresses can't be fetched; use a domain name"},
      {"http://0x7f.1/", {"*.1"}, "IP addresses can't be fetched; use a domain name"},
      {"http://2130706433/", {}, "IP addresses can't be fetched; use a domain name"},
      {"http://[::1]:8080/", {}, "IP addresses can't be fetched; use a domain name"},
      {"http://127.0.0.1./", {"127.0.0.1."}, "IP addresses can't be fetched; use a domain name"},
      {"http://0177.0.0.1/", {}, "IP addresses can't be fetched; use a domain name"},
      {"http://\xef\xbc\x91\xef\xbc\x92\xef\xbc\x97.0.0.1/",
       {},
       "IP addresses can't be fetched; use a domain name"},  // full-width digits
      {"http://[::ffff:7f00:1]/", {}, "IP addresses can't be fetched; use a domain name"},
      {"https://API.example.com./", {"api.example.com"}, nullptr},
      {"https://b\xc3\xbc"
       "cher.example/",
       {"xn--bcher-kva.example"},
       nullptr},
      {"http://[::ffff:10.0.0.1]/", {}, "IP addresses can't be fetched; use a domain name"},
      {"https://evil.test/", {"api.example.com"}, "this app may not reach evil.test"},
      {"https://evil.test/",
       {},
       "this app has no network access (it may ask for evil.test in permissions.network)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto url = http::parse_url(c.url);
    // Even the refused URLs must parse; a parse error here would mean the check itself was never
    // reached.
    ASSERT_TRUE(url.ok()) << url.error().to_string();
    auto refused = check_fetch_url(*url, c.patterns);
    if (!c.error) {
      EXPECT_FALSE(refused.has_value()) << refused->message;
      // An allowed case has no error to compare, so the rest of the loop is skipped.
      continue;
    }
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->code, proto::kNotPermitted);
    EXPECT_EQ(refused->message, c.error);
  }
}

TEST(CheckFetchUrl, AUrlWithoutHostIsRefused) {
  // Built by hand with only a scheme, which gets it past the first check and on to the missing
  // host.
  http::Url url;
  url.scheme = "https";
  auto refused = check_fetch_url(url, {"x.test"});
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->message, "the URL has no host");
}

TEST(RedirectPolicy, FollowsAtMostFourGrantedTargets) {
  auto policy = fetch_redirect_policy({"*.example.com"});
  auto granted = *http::parse_url("https://b.example.com/next");
  auto other = *http::parse_url("https://other.test/next");
  auto literal = *http::parse_url("http://10.0.0.1/");
  // Holds every URL requested so far, the original one included, so its size is one more than the
  // number of redirects followed.
  std::vector<std::string> requested = {"https://a.example.com/"};
  // With 0 to 3 redirects behind it the policy still accepts a granted target, which makes four in
  // total. The other two are refused at every step: one matches no pattern, the other is an IP
  // address.
  for (std::size_t followed = 0; followed < 4; ++followed) {
    SCOPED_TRACE(followed);
    EXPECT_TRUE(policy(granted, requested));
    EXPECT_FALSE(policy(other, requested));
    EXPECT_FALSE(policy(literal, requested));
    // Records the accepted redirect, so the next round asks with one more hop behind it. After the
    // loop the list has five entries and even a granted target is refused.
    requested.push_back(granted.href());
  }
  EXPECT_FALSE(policy(granted, requested)) << "a fifth redirect is not followed";
}

// The name itself is harmless text; it is the loopback address behind it that gets refused, after
// the lookup.
TEST(ResolvePublic, LoopbackNamesAreRefused) {
  auto addresses = resolve_public("localhost");
  ASSERT_FALSE(addresses.ok());
  EXPECT_EQ(addresses.error().to_string(), "localhost doesn't resolve to a public address");
}

TEST(ResolvePublic, ALookupFailureIsTheResolversError) {
  // The .invalid domain is reserved never to exist, so the lookup fails on any network.
  auto addresses = resolve_public("no-such-host.invalid");
  ASSERT_FALSE(addresses.ok());
  EXPECT_EQ(addresses.error().message(), "looking up no-such-host.invalid");
}

}  // namespace
}  // namespace wendro::daemon::fetch
