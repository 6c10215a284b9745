/*
 * Checks the encoder and decoder against fixed tables: one of pairs that must convert both ways,
 * and one of texts the decoder must refuse with an exact message.
 */
#include "base/base64.hpp"

#include <gtest/gtest.h>

namespace wendro::base {
namespace {

TEST(Base64, StandardVectorsWithPadding) {
  struct Case {
    // This is a std::string rather than a C string because one case holds zero bytes, which would
    // end a C string early.
    std::string bytes;
    const char* encoded;
  };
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
    auto decoded = base64_decode(c.encoded);
    // The assertion stops the test before a failed result is dereferenced, and prints the
    // decoder's message.
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(*decoded, c.bytes);
  }
}

TEST(Base64, DecodeRefusesWhatIsNotCanonical) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"Zg=", "invalid length 3"},
      {"Zm 9", "invalid byte 32 at offset 2"},
      {"Z===", "invalid byte 61 at offset 1"},
      {"Zg==Zg==", "invalid byte 61 at offset 2"},  // padding only at the very end
      {"Zh==", "invalid last symbol at offset 1"},  // dropped bits must be zero
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = base64_decode(c.text);
    ASSERT_FALSE(decoded);
    // The whole message is compared, so changing the wording or the reported offset in
    // base64_decode means changing this table too.
    EXPECT_EQ(decoded.error().message(), c.message);
  }
}

}  // namespace
}  // namespace wendro::base
