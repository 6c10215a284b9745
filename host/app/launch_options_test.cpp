/*
 * Checks the command-line parser from outside: which arguments fail and with what exact text,
 * which mode wins when several are asked for, and how the optional values arrive. The first two
 * tests are tables run through parse_host_options, with the case name traced so that a failure can
 * be told apart from its neighbours. Modes are compared through describe_mode, so those cases pin
 * its text format too.
 */
#include "host/app/launch_options.hpp"

#include <gtest/gtest.h>

namespace wendro::host::app {
namespace {

// The full text is compared, including the option name put in front of a nested error, so
// rewording a message or dropping its context fails here.
TEST(HostOptions, Errors) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string error;  ///< the whole chain
  };
  const std::string usage(kUsage);
  // 4294967296 is 2 to the power of 32: it fits the 64-bit parser and is refused only by the later
  // int bound. In the intent case, column 17 is the closing brace of the 17-character JSON text,
  // where the missing field is noticed.
  const Case cases[] = {
      {"no package", {}, usage},
      {"lone data dir", {"/pkg", "--data-dir"}, "--data-dir needs a value"},
      {"lone report", {"/pkg", "--test", "--report"}, "--report needs a value"},
      {"unknown argument", {"/pkg", "--frobnicate"}, "unknown argument --frobnicate\n" + usage},
      {"test without report",
       {"/pkg", "--test", "--screenshot", "/s.png"},
       "--test needs --report"},
      {"negative preview", {"/pkg", "--preview", "-3"}, "--preview: invalid digit found in string"},
      {"preview text", {"/pkg", "--preview", "x"}, "--preview: invalid digit found in string"},
      {"token fd text", {"/pkg", "--token-fd", "three"},
       "--token-fd: invalid digit found in string"},
      {"token fd too large", {"/pkg", "--token-fd", "4294967296"},
       "--token-fd: number too large to fit in target type"},
      {"bad intent",
       {"/pkg", "--intent", "{\"action\":\"open\"}"},
       "--intent: missing field `path` at line 1 column 17"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto options = parse_host_options(c.args);
    ASSERT_FALSE(options.ok());
    EXPECT_EQ(options.error().to_string(), c.error);
  }
}

// Covers the rules that no error reveals: a repeated option keeps its last value, a leading "+"
// vanishes from the number, and a report without "--test" leaves the mode normal.
TEST(HostOptions, Modes) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string mode;
  };
  const Case cases[] = {
      {"plain", {"/pkg"}, "Normal"},
      {"preview", {"/pkg", "--preview", "+42"}, "Preview(42)"},
      {"report ignored without test", {"/pkg", "--report", "/r"}, "Normal"},
      {"test without screenshot",
       {"/pkg", "--test", "--report", "/r"},
       "Test { report: \"/r\", screenshot: none }"},
      {"test wins over preview",
       {"/pkg", "--preview", "7", "--test", "--report", "/r", "--screenshot", "/s"},
       "Test { report: \"/r\", screenshot: \"/s\" }"},
      {"last value kept", {"/pkg", "--preview", "1", "--preview", "2"}, "Preview(2)"},
      {"package that looks like an option", {"--data-dir"}, "Normal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto options = parse_host_options(c.args);
    ASSERT_TRUE(options.ok()) << options.error().to_string();
    EXPECT_EQ(describe_mode(options->mode), c.mode);
    EXPECT_EQ(options->package_dir, c.args[0]);
  }
}

// The intent holds a null "mime", which must read as absent, and an unknown "extra" field, which
// must not make the parse fail.
TEST(HostOptions, DataDirAndIntent) {
  auto options = parse_host_options({"/pkg", "--data-dir", "/d", "--intent",
                                     R"({"action":"open","path":"a.txt","mime":null,"extra":1})"});
  ASSERT_TRUE(options.ok()) << options.error().to_string();
  EXPECT_EQ(options->data_dir, std::filesystem::path("/d"));
  ASSERT_TRUE(options->intent.has_value());
  EXPECT_EQ(options->intent->path, "a.txt");
  EXPECT_FALSE(options->intent->mime.has_value());
  EXPECT_FALSE(options->token_fd.has_value());
  EXPECT_EQ(parse_host_options({"/pkg", "--token-fd", "3"}).value().token_fd, 3);
}

// The first two numbers are the largest 64-bit value and the one after it. The last two show that
// a sign needs a digit behind it and may appear only once.
TEST(HostOptions, PreviewNumberLimits) {
  EXPECT_EQ(parse_unsigned("18446744073709551615").value(), 18446744073709551615ull);
  EXPECT_FALSE(parse_unsigned("18446744073709551616").ok());
  EXPECT_FALSE(parse_unsigned("+").ok());
  EXPECT_FALSE(parse_unsigned("++1").ok());
}

}  // namespace
}  // namespace wendro::host::app
