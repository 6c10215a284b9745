/*
 * Pins the two texts of a test-mode run: the smoke spec read from a package folder and the report
 * written as one line of JSON.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/app/test_run.hpp"
#include "testing/test_env.hpp"

namespace wendro::host::app {
namespace {

namespace fs = std::filesystem;

TEST(SmokeSpec, Reading) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::string expected_prefix;
  };
  // A missing file and one that is not UTF-8 both read as an empty object, while broken JSON
  // becomes an object whose `invalid` member holds the parser's message. Only a prefix is compared
  // because that message's ending is the parser's own.
  const Case cases[] = {
      {"missing", std::nullopt, "{}"},
      {"compacted", "{ \"settle\" : 10,\n \"steps\": [ {\"click\": \"#a\"} ] }",
       R"({"settle":10,"steps":[{"click":"#a"}]})"},
      {"any value", "[1, 2]", "[1,2]"},
      {"not json", "{settle: 1}", R"({"invalid":"tests/smoke.json is not valid JSON: )"},
      {"not utf-8", "\"\xFF\"", "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    if (c.file) {
      fs::create_directories(fs::path(dir.path()) / "tests");
      std::ofstream(fs::path(dir.path()) / "tests" / "smoke.json", std::ios::binary) << *c.file;
    }
    std::string spec = read_smoke_spec(dir.path());
    EXPECT_EQ(spec.substr(0, c.expected_prefix.size()), c.expected_prefix) << spec;
    // Covers the part after the prefix: whatever the file held, the result must parse.
    EXPECT_TRUE(nlohmann::json::accept(spec));
  }
}

// An entry in either list makes `ok` false, and an absent screenshot is written as null.
TEST(SmokeReport, OneLineKeysSorted) {
  EXPECT_EQ(report_json({}, {}, std::string("/s/a.png")),
            R"({"errors":[],"failures":[],"ok":true,"screenshot":"/s/a.png"})");
  EXPECT_EQ(report_json({"boom"}, {}, std::nullopt),
            R"({"errors":["boom"],"failures":[],"ok":false,"screenshot":null})");
  EXPECT_EQ(report_json({}, {"the page is empty"}, std::nullopt),
            R"({"errors":[],"failures":["the page is empty"],"ok":false,"screenshot":null})");
}

}  // namespace
}  // namespace wendro::host::app
