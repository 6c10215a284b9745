#include "daemon/core/http/url.hpp"

#include <gtest/gtest.h>

namespace wendro::daemon::http {
namespace {

struct Case {
  const char* name;
  const char* input;
  const char* base;  // nullptr: absolute
  const char* href;  // nullptr: the parse fails with `error`
  const char* error;
};

TEST(ParseUrl, NormalFormsAndRefusals) {
  const Case cases[] = {
      {"case and default port and dot segments", "HTTP://Example.COM:80/a/./b/../c?q=1#f", nullptr,
       "http://example.com/a/c?q=1#f", nullptr},
      {"empty path becomes slash", "https://example.com:443", nullptr, "https://example.com/",
       nullptr},
      {"other port kept", "https://example.com:08443/x", nullptr, "https://example.com:8443/x",
       nullptr},
      {"hex and short IPv4", "http://0x7f.1/", nullptr, "http://127.0.0.1/", nullptr},
      {"three-part IPv4", "http://1.2.3/", nullptr, "http://1.2.0.3/", nullptr},
      {"octal IPv4", "http://0300.0250.0.1/", nullptr, "http://192.168.0.1/", nullptr},
      {"mapped IPv6 in hex", "http://[::FFFF:127.0.0.1]/", nullptr, "http://[::ffff:7f00:1]/",
       nullptr},
      {"IPv6 longest zero run", "http://[2001:db8:0:0:1:0:0:1]/", nullptr,
       "http://[2001:db8::1:0:0:1]/", nullptr},
      {"international domain", "http://M\xc3\xbcnchen.de/", nullptr, "http://xn--mnchen-3ya.de/",
       nullptr},
      {"percent-encoded host decoded", "http://ex%61mple.com/", nullptr, "http://example.com/",
       nullptr},
      {"trailing dot kept", "http://EXAMPLE.com./", nullptr, "http://example.com./", nullptr},
      {"spaces and quotes encoded", "http://user:pa ss@host/p a?x y\"#z w", nullptr,
       "http://user:pa%20ss@host/p%20a?x%20y%22#z%20w", nullptr},
      {"special query encodes apostrophe", "http://host/?a'b", nullptr, "http://host/?a%27b",
       nullptr},
      {"encoded dot segments", "http://host/a/%2e%2E/x/%2e", nullptr, "http://host/x/", nullptr},
      {"tabs, newlines and blanks", "\t http://ho\nst/ \n", nullptr, "http://host/", nullptr},
      {"backslashes", "http://host\\path\\x", nullptr, "http://host/path/x", nullptr},
      {"extra slashes", "http:///host/x", nullptr, "http://host/x", nullptr},
      {"non-special opaque", "javascript:alert(1)", nullptr, "javascript:alert(1)", nullptr},
      {"non-special with host", "foo://Host/x", nullptr, "foo://Host/x", nullptr},
      {"file", "file:///etc/passwd", nullptr, "file:///etc/passwd", nullptr},
      {"no host", "http://", nullptr, nullptr, "empty host"},
      {"userinfo without host", "http://user@/x", nullptr, nullptr, "empty host"},
      {"port too large", "http://example.com:65536/", nullptr, nullptr, "invalid port number"},
      {"port with letters", "http://example.com:8a/", nullptr, nullptr, "invalid port number"},
      {"relative without base", "/relative", nullptr, nullptr, "relative URL without a base"},
      {"bare word", "example.com", nullptr, nullptr, "relative URL without a base"},
      {"IPv4 part too large", "http://1.2.3.256/", nullptr, nullptr, "invalid IPv4 address"},
      {"huge number host", "http://999999999999999999999/", nullptr, nullptr,
       "invalid IPv4 address"},
      {"name ending in a number", "http://foo.0x/", nullptr, nullptr, "invalid IPv4 address"},
      {"unclosed IPv6", "http://[::1/", nullptr, nullptr, "invalid IPv6 address"},
      {"bad IPv6", "http://[1:2:3:4:5:6:7:8:9]/", nullptr, nullptr, "invalid IPv6 address"},
      {"space in host", "http://exa mple.com/", nullptr, nullptr, "invalid domain character"},
      {"bad punycode", "http://xn--a.com/", nullptr, nullptr, "invalid international domain name"},
      {"relative path", "../e", "http://a.test/b/c?d", "http://a.test/e", nullptr},
      {"scheme-relative", "//B.test/x", "http://a.test/b/c", "http://b.test/x", nullptr},
      {"query only", "?z", "http://a.test/b/c?d", "http://a.test/b/c?z", nullptr},
      {"fragment only", "#f", "http://a.test/b/c?d", "http://a.test/b/c?d#f", nullptr},
      {"absolute path", "/abs", "https://a.test:8443/b", "https://a.test:8443/abs", nullptr},
      {"absolute over base", "https://x.test", "http://a.test/", "https://x.test/", nullptr},
      {"same scheme without slashes", "http:other", "http://a.test/b/c", "http://a.test/b/other",
       nullptr},
      {"relative against opaque base", "x", "mailto:a@b", nullptr,
       "relative URL with a cannot-be-a-base base"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Url> base;
    if (c.base) {
      auto parsed_base = parse_url(c.base);
      ASSERT_TRUE(parsed_base.ok());
      base = *parsed_base;
    }
    auto url = parse_url(c.input, base ? &*base : nullptr);
    if (c.href) {
      ASSERT_TRUE(url.ok()) << url.error().to_string();
      EXPECT_EQ(url->href(), c.href);
    } else {
      ASSERT_FALSE(url.ok()) << url->href();
      EXPECT_EQ(url.error().to_string(), c.error);
    }
  }
}

TEST(ParseUrl, HostKindsAndAddresses) {
  struct HostCase {
    const char* input;
    HostKind kind;
    const char* address;  // the parsed IP address, or nullptr
  };
  const HostCase cases[] = {
      {"http://example.com/", HostKind::kDomain, nullptr},
      {"http://192.168.0.1/", HostKind::kIpv4, "192.168.0.1"},
      {"http://2130706433/", HostKind::kIpv4, "127.0.0.1"},
      {"http://[::1]:8080/", HostKind::kIpv6, "::1"},
      {"mailto:a@b", HostKind::kNone, nullptr},
      {"file:///x", HostKind::kEmpty, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = parse_url(c.input);
    ASSERT_TRUE(url.ok());
    EXPECT_EQ(url->host_kind, c.kind);
    if (c.address) {
      ASSERT_TRUE(url->ip.has_value());
      EXPECT_EQ(url->ip->to_string(), c.address);
    } else {
      EXPECT_FALSE(url->ip.has_value());
    }
  }
}

TEST(ParseUrl, LoggableFormDropsCredentialsQueryAndFragment) {
  auto url = parse_url("https://me:secret@H.test:8443/a/b?token=s3cret#frag");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->loggable(), "https://h.test:8443/a/b");
  EXPECT_EQ(url->href_without_fragment(), "https://me:secret@h.test:8443/a/b?token=s3cret");
  EXPECT_EQ(url->port_or_default(), 8443);
  auto plain = parse_url("http://h.test/");
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->port_or_default(), 80);
}

}  // namespace
}  // namespace wendro::daemon::http
