/*
 * Checks the encoder against known pairs covering each padding length, empty input and bytes
 * beyond ASCII.
 */
#include "daemon/core/fetch/base64.hpp"

#include <gtest/gtest.h>

namespace wendro::daemon::fetch {
namespace {

TEST(Base64, StandardVectorsWithPadding) {
  struct Case {
    std::string bytes;
    const char* encoded;
  };
  // The strings with raw bytes are given an explicit length, as construction from a plain literal
  // would stop at the first zero byte.
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf", 3), "+/+/"},  // the two last letters of the alphabet
      {std::string("\0\0", 2), "AAA="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(base64_encode(c.bytes), c.encoded);
  }
}

}  // namespace
}  // namespace wendro::daemon::fetch
