/*
 * Tests which host patterns are valid, with the length limits probed on both sides, then how a
 * manifest's list is normalized and printed.
 */
#include "daemon/services/host_patterns.hpp"

#include <gtest/gtest.h>

namespace wendro::daemon::services {
namespace {

TEST(HostPatterns, Validity) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {"api.example.com", true},
      {"*.example.com", true},
      {"-a-.example", true},  // a label may begin and end with "-"
      {"localhost", false},   // no dot
      {"*.com", false},
      {"a..b", false},
      {".example.com", false},
      {"example.com.", false},  // empty last label
      {"1.2.3.4", false},
      {"::1", false},
      {"*", false},
      {"*.", false},
      {"", false},
      {"under_score.com", false},
      {"bücher.de", false},
      {"a b.com", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(valid_host_pattern(c.text), c.valid);
  }
  // Both sides of the label limit: 63 letters pass, 64 fail.
  std::string label63(63, 'a'), label64(64, 'a');
  EXPECT_TRUE(valid_host_pattern(label63 + ".com"));
  EXPECT_FALSE(valid_host_pattern(label64 + ".com"));
  std::string long_name;
  while (long_name.size() < 260) long_name += "abcdefghi.";
  // The name repeats a nine-letter label and a dot, so the cut at 253 bytes ends in "abc". The
  // next line matters for a length where the cut falls on a dot, which would leave an empty last
  // label.
  long_name.resize(253);
  if (long_name.back() == '.') long_name.back() = 'x';
  EXPECT_TRUE(valid_host_pattern(long_name));
  EXPECT_FALSE(valid_host_pattern(long_name + "x"));
  EXPECT_TRUE(valid_host_pattern("*." + long_name));  // the length is of the part after "*."
}

TEST(HostPatterns, NormalizeKeepsOrderLowerCasesAndDropsInvalid) {
  proto::Manifest manifest;
  manifest.permissions.network = {"API.Example.COM", "10.0.0.1", "nodot", "a..b", "*.Maps.org",
                                  "api.example.com"};
  // The IP address, the name without a dot and the empty label are dropped. The first and last
  // entries become equal after lower-casing, and both stay.
  EXPECT_EQ(normalize_hosts(manifest),
            (std::vector<std::string>{"api.example.com", "*.maps.org", "api.example.com"}));
}

TEST(HostPatterns, QuotedList) {
  EXPECT_EQ(quoted_list({}), "[]");
  EXPECT_EQ(quoted_list({"a.com", "*.b.org"}), R"(["a.com", "*.b.org"])");
}

}  // namespace
}  // namespace wendro::daemon::services
