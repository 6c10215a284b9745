/*
 * Checks the address parser and the public-address test against tables of literal addresses. Rows
 * in both tables go through parse_ip_address first, so a parser failure can show up in either
 * test, and the trace names the input that failed.
 */
#include "daemon/core/http/ip_address.hpp"

#include <gtest/gtest.h>

namespace wendro::daemon::http {
namespace {

TEST(IpAddress, PublicAddressTable) {
  struct Case {
    const char* address;
    bool is_public;
  };
  const Case cases[] = {
      {"0.0.0.0", false},
      {"0.255.255.255", false},
      {"1.0.0.0", true},
      {"9.255.255.255", true},
      {"10.0.0.1", false},
      {"11.0.0.0", true},
      {"100.63.255.255", true},
      {"100.64.0.0", false},
      {"100.127.255.255", false},
      {"100.128.0.0", true},
      {"127.0.0.1", false},
      {"127.255.255.254", false},
      {"128.0.0.0", true},
      {"169.254.169.254", false},  // cloud metadata endpoints live here
      {"169.255.0.0", true},
      {"172.15.255.255", true},
      {"172.16.0.0", false},
      {"172.31.255.255", false},
      {"172.32.0.0", true},
      {"192.0.2.10", false},
      {"192.0.3.0", true},
      {"192.168.1.1", false},
      {"192.169.0.0", true},
      {"198.51.100.7", false},
      {"203.0.113.200", false},
      {"203.0.114.0", true},
      {"8.8.8.8", true},
      {"223.255.255.255", true},
      {"224.0.0.1", false},
      {"240.0.0.1", false},
      {"255.255.255.255", false},
      {"::", false},
      {"::1", false},
      {"::2", true},
      {"fc00::1", false},
      {"fdff:ffff::1", false},
      {"fe00::1", true},
      {"fe80::1", false},
      {"febf::1", false},
      {"fec0::1", true},
      {"ff02::1", false},
      {"2001:db8::1", true},
      {"2606:4700::1111", true},
      {"::ffff:127.0.0.1", false},
      {"::ffff:10.1.2.3", false},
      {"::ffff:8.8.8.8", true},
      {"::127.0.0.1", true},  // the old IPv4-compatible form is not a mapped address
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto address = parse_ip_address(c.address);
    // A fatal check, because the next line dereferences the optional; it ends the test at the
    // first row that does not parse.
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(is_public_address(*address), c.is_public);
  }
}

TEST(IpAddress, ParsesOnlyPlainResolverForms) {
  struct Case {
    const char* text;
    const char* normal;  // nullptr: refused
  };
  // Accepted rows give the text expected back from to_string, so 2001:DB8:0:0:0:0:0:1 must return
  // in lower case and compressed.
  const Case cases[] = {
      {"192.168.0.1", "192.168.0.1"},
      {"::ffff:1.2.3.4", "::ffff:1.2.3.4"},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
      {"0x7f.0.0.1", nullptr},
      {"127.1", nullptr},
      {"[::1]", nullptr},
      {"", nullptr},
      {"example.test", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto address = parse_ip_address(c.text);
    // Refused rows stop here, before the dereference further down.
    if (!c.normal) {
      EXPECT_FALSE(address.has_value());
      continue;
    }
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(address->to_string(), c.normal);
  }
}

}  // namespace
}  // namespace wendro::daemon::http
