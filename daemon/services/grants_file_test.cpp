/*
 * Checks the reading rules of grants.json on a table of texts, then the save and load path on real
 * files in temporary directories. The file tests cover the exact text written, the difference
 * between a missing and an invalid file, and a save that can't succeed.
 */
#include "daemon/services/grants_file.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/file_io.hpp"
#include "testing/test_env.hpp"

namespace wendro::daemon::services {
namespace {

// Each row is one text with the map it must give; nullopt stands for a text that parse_grants
// refuses as a whole.
TEST(GrantsFile, ReadingRules) {
  AppGrants only_network;
  only_network.network = {"a.com", "b.com"};
  AppGrants refused;
  refused.denied_network = {"x.org"};
  refused.denied_clipboard = true;
  refused.denied_version = "1.0.2";
  struct Case {
    const char* name;
    const char* text;
    std::optional<GrantsMap> expected;
  };
  // Rows of note: in "other member skipped" the inner "network": null lies at depth 3 under an
  // unknown name, so its type is not checked. In "later app entry wins" the second, empty entry
  // replaces the first, so clipboard ends up false. "Clipboard" with a capital is an unknown name,
  // so its null passes, while a null "clipboard" is an error.
  const Case cases[] = {
      {"empty object", "{}", GrantsMap{}},
      {"entry {} grants nothing", R"({"notes": {}})", GrantsMap{{"notes", AppGrants{}}}},
      {"only network, repeated string counts once",
       R"({"notes": {"network": ["b.com", "a.com", "b.com"]}})",
       GrantsMap{{"notes", only_network}}},
      {"refusals", R"({"n": {"denied_network": ["x.org"], "denied_clipboard": true,
                        "denied_version": "1.0.2", "clipboard": false}})",
       GrantsMap{{"n", refused}}},
      {"other member skipped", R"({"n": {"extra": {"network": null, "x": [1, {"y": 2}]}}})",
       GrantsMap{{"n", AppGrants{}}}},
      {"denied_version null is none", R"({"n": {"denied_version": null}})",
       GrantsMap{{"n", AppGrants{}}}},
      {"later app entry wins", R"({"n": {"clipboard": true}, "n": {}})",
       GrantsMap{{"n", AppGrants{}}}},
      {"trailing white space", "{} \t\r\n", GrantsMap{}},
      {"trailing text", "{} x", std::nullopt},
      {"null flag", R"({"n": {"clipboard": null}})", std::nullopt},
      {"null set", R"({"n": {"network": null}})", std::nullopt},
      {"member twice", R"({"n": {"network": [], "network": []}})", std::nullopt},
      {"number in set", R"({"n": {"network": [1]}})", std::nullopt},
      {"string flag", R"({"n": {"clipboard": "true"}})", std::nullopt},
      {"version number", R"({"n": {"denied_version": 3}})", std::nullopt},
      {"entry not an object", R"({"n": []})", std::nullopt},
      {"array at top", "[]", std::nullopt},
      {"names are case-sensitive", R"({"n": {"Clipboard": null}})",
       GrantsMap{{"n", AppGrants{}}}},
      {"not UTF-8", "{\"n\xff\": {}}", std::nullopt},
      {"empty text", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_grants(c.text), c.expected);
  }
}

// The directory is two levels deep and does not exist yet, so this also covers its creation by
// save_grants.
TEST(GrantsFile, SaveWritesSortedPrettyTextThatReadsBack) {
  wendro::testing::TempDir tmp;
  std::string dir = tmp / "nested/data";
  GrantsMap grants;
  // The apps are added out of order, and so are alpha's hosts; the map and the set sort them,
  // which the expected text relies on.
  grants["zeta"].clipboard = true;
  grants["alpha"].network = {"b.com", "a.com"};
  grants["alpha"].denied_version = "2.0.0";
  ASSERT_TRUE(save_grants(dir, grants));
  auto text = base::read_file(dir + "/grants.json");
  ASSERT_TRUE(text) << text.error().to_string();
  EXPECT_EQ(*text, R"({
  "alpha": {
    "network": [
      "a.com",
      "b.com"
    ],
    "clipboard": false,
    "denied_network": [],
    "denied_clipboard": false,
    "denied_version": "2.0.0"
  },
  "zeta": {
    "network": [],
    "clipboard": true,
    "denied_network": [],
    "denied_clipboard": false,
    "denied_version": null
  }
})");
  // The null denied_version of zeta must read back as an empty optional for the maps to be equal.
  EXPECT_EQ(load_grants(dir), grants);
}

// Both cases give an empty map, so the unreadable flag is what tells them apart.
TEST(GrantsFile, MissingAndInvalidFilesReadEmpty) {
  wendro::testing::TempDir tmp;
  LoadedGrants missing = load_grants_checked(tmp.path());
  EXPECT_TRUE(missing.grants.empty());
  EXPECT_FALSE(missing.unreadable);

  // Well-formed JSON that breaks a type rule: the flag covers more than syntax errors.
  ASSERT_TRUE(base::write_file_atomic(tmp / "grants.json", R"({"n": {"clipboard": null}})"));
  LoadedGrants invalid = load_grants_checked(tmp.path());
  EXPECT_TRUE(invalid.grants.empty());
  EXPECT_TRUE(invalid.unreadable);
}

TEST(GrantsFile, SaveFailureIsReported) {
  wendro::testing::TempDir tmp;
  // The data directory is a file: nothing can be written, and nothing throws.
  ASSERT_TRUE(base::write_file_atomic(tmp / "file", "x"));
  EXPECT_FALSE(save_grants(tmp / "file", GrantsMap{{"n", AppGrants{}}}));
  // The path "file/grants.json" runs through a regular file, so the read fails and the result is
  // an empty map.
  EXPECT_TRUE(load_grants(tmp / "file").empty());
}

}  // namespace
}  // namespace wendro::daemon::services
