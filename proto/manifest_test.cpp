/*
 * Checks manifest loading from real files in temporary folders, and parsing, validation and the
 * path rule directly on values. Most cases add a few lines to a minimal manifest, so that one key
 * or one value decides the result. Refusals are compared as error chains: the whole chain for
 * failed checks, the start of the message for errors from the reader. The wording and the order of
 * the error messages are therefore fixed by these tests, and a change to either in the loader
 * shows up here.
 */
#include "proto/manifest.hpp"

#include <string>

#include <gtest/gtest.h>

#include "base/file_io.hpp"
#include "testing/test_env.hpp"

namespace wendro::proto {
namespace {

// Just the three required keys. The text ends with a line break, so more lines can be appended
// directly.
constexpr std::string_view kMinimal = "id = \"notes\"\nname = \"Notes\"\nversion = \"1.0\"\n";

// A package folder with the given manifest text.
class PackageDir {
 public:
  // A constructor has no result to return, so a failed write is recorded as a test failure; the
  // test then goes on and fails at loading.
  explicit PackageDir(std::string_view manifest) {
    if (!base::write_file_atomic(path(), manifest)) ADD_FAILURE() << "writing " << path();
  }
  std::string dir() const { return dir_.path(); }
  std::string path() const { return dir_ / "manifest.toml"; }

 private:
  // Owns the folder on disk, so the object must stay alive while its manifest is loaded.
  testing::TempDir dir_;
};

TEST(LoadManifest, MinimalFileTakesEveryDefault) {
  PackageDir package(kMinimal);
  auto manifest = load_manifest(package.dir());
  // The streamed text is evaluated only when the assertion fails, so error() is not called on a
  // good result.
  ASSERT_TRUE(manifest) << manifest.error().to_string();
  EXPECT_EQ(manifest->id, "notes");
  EXPECT_EQ(manifest->name, "Notes");
  EXPECT_EQ(manifest->version, "1.0");
  EXPECT_EQ(manifest->entry, "src/index.html");
  EXPECT_EQ(manifest->sdk, "1");
  // Written out instead of compared with a default WindowSpec, so a changed default is noticed.
  EXPECT_EQ(manifest->window, (WindowSpec{900, 640, true}));
  EXPECT_EQ(manifest->permissions, (Permissions{{}, "own", false, false}));
  EXPECT_TRUE(manifest->file_types.empty());
  EXPECT_TRUE(manifest->intents.empty());
  // Absent, which is a different state from a key given with empty text.
  EXPECT_FALSE(manifest->icon);
  EXPECT_FALSE(manifest->description);
  EXPECT_FALSE(manifest->native);
}

TEST(LoadManifest, ReadsEveryKey) {
  // The plain keys must come before the first table header, since TOML assigns every key after a
  // header to that table. Every optional key gets a value other than its default, so a key that
  // was read but not stored would show.
  PackageDir package(R"(id = "paint"
name = "Paint"
version = "2.3"
icon = "🎨"
description = "Draw things"
entry = "./main.html"
sdk = "2"
file_types = [".png", "image/*"]
intents = ["open"]
native = "web"

[window]
width = 1024
height = 768
resizable = false

[permissions]
network = ["example.com", "*.example.org"]
files = "documents"
clipboard = true
system = true
)");
  auto manifest = load_manifest(package.dir());
  ASSERT_TRUE(manifest) << manifest.error().to_string();
  EXPECT_EQ(manifest->icon, "🎨");
  EXPECT_EQ(manifest->description, "Draw things");
  // The leading "./" is kept: the path is checked but not rewritten.
  EXPECT_EQ(manifest->entry, "./main.html");
  EXPECT_EQ(manifest->sdk, "2");
  EXPECT_EQ(manifest->window, (WindowSpec{1024, 768, false}));
  EXPECT_EQ(manifest->permissions,
            (Permissions{{"example.com", "*.example.org"}, "documents", true, true}));
  EXPECT_EQ(manifest->file_types, (std::vector<std::string>{".png", "image/*"}));
  EXPECT_EQ(manifest->intents, (std::vector<std::string>{"open"}));
  EXPECT_EQ(manifest->native, "web");
}

// A table that is present does not reset its other keys: the height changes while the width stays
// 900, and the clipboard flag changes while `files` stays "own".
TEST(LoadManifest, TablesDefaultKeyByKey) {
  PackageDir package(std::string(kMinimal) + "[window]\nheight = 500\n[permissions]\nclipboard = true\n");
  auto manifest = load_manifest(package.dir());
  ASSERT_TRUE(manifest) << manifest.error().to_string();
  EXPECT_EQ(manifest->window, (WindowSpec{900, 500, true}));
  EXPECT_EQ(manifest->permissions, (Permissions{{}, "own", true, false}));
}

// The whole chain as a caller prints it, with "{path}" standing for the manifest's path.
struct Case {
  const char* name;
  std::string text;
  std::string chain;  // empty: loads
};

// Appends to the minimal manifest. Top-level keys in `extra` have to stand before any table header
// in it.
std::string with(std::string_view extra) { return std::string(kMinimal) + std::string(extra); }

// The id is placed between double quotes as it is, so it can't hold a quote or a backslash; the
// case that needs them writes its own text.
std::string manifest_with_id(std::string_view id) {
  return "id = \"" + std::string(id) + "\"\nname = \"N\"\nversion = \"1\"\n";
}

TEST(LoadManifest, Checks) {
  const std::string kIdRule =
      " must be 1-63 chars of a-z, 0-9 and '-', starting with a letter or digit";
  // Limits are tested from both sides: ids of 63 and 64 characters, widths of 119 and 120, heights
  // of 23 and 24. One case breaks both the id and the name rule to show that the id is reported
  // first. The id with a quote and a backslash uses a TOML literal string, which takes them
  // unescaped, and the message must show them escaped.
  const Case cases[] = {
      {"id starting with a digit", manifest_with_id("1notes"), ""},
      {"id ending with a dash", manifest_with_id("notes-"), ""},
      {"id with a double dash", manifest_with_id("my--notes"), ""},
      {"63-character id", manifest_with_id(std::string(63, 'a')), ""},
      {"64-character id", manifest_with_id(std::string(64, 'a')),
       "invalid {path}: id \"" + std::string(64, 'a') + "\"" + kIdRule},
      {"id starting with a dash", manifest_with_id("-notes"),
       "invalid {path}: id \"-notes\"" + kIdRule},
      {"id with a capital", manifest_with_id("Notes"), "invalid {path}: id \"Notes\"" + kIdRule},
      {"id with a blank", manifest_with_id("my notes"),
       "invalid {path}: id \"my notes\"" + kIdRule},
      {"empty id", manifest_with_id(""), "invalid {path}: id \"\"" + kIdRule},
      {"id with a quote and a backslash", "id = 'a\"b\\c'\nname = \"N\"\nversion = \"1\"\n",
       "invalid {path}: id \"a\\\"b\\\\c\"" + kIdRule},
      {"blank name", "id = \"a\"\nname = \"   \"\nversion = \"1\"\n", "invalid {path}: name is empty"},
      {"name of Unicode white space", "id = \"a\"\nname = \"\\u3000\\u00a0\"\nversion = \"1\"\n",
       "invalid {path}: name is empty"},
      {"bad id reported before empty name", "id = \"A\"\nname = \"\"\nversion = \"1\"\n",
       "invalid {path}: id \"A\"" + kIdRule},
      {"entry with ./", with("entry = \"./index.html\"\n"), ""},
      {"entry with a doubled slash", with("entry = \"src//index.html\"\n"), ""},
      {"absolute entry", with("entry = \"/etc/passwd\"\n"),
       "invalid {path}: entry: path \"/etc/passwd\" must be relative and stay inside the package"},
      {"entry leaving the package", with("entry = \"../x.html\"\n"),
       "invalid {path}: entry: path \"../x.html\" must be relative and stay inside the package"},
      {"entry with .. inside", with("entry = \"src/../../x.html\"\n"),
       "invalid {path}: entry: path \"src/../../x.html\" must be relative and stay inside the "
       "package"},
      {"empty entry", with("entry = \"\"\n"), "invalid {path}: entry: empty path"},
      {"files documents", with("[permissions]\nfiles = \"documents\"\n"), ""},
      {"files with a capital", with("[permissions]\nfiles = \"Documents\"\n"),
       "invalid {path}: permissions.files must be \"own\" or \"documents\""},
      {"width 119", with("[window]\nwidth = 119\n"), "invalid {path}: window size 119x640 is too small"},
      {"height 24", with("[window]\nheight = 24\n"), ""},
      {"height 23", with("[window]\nheight = 23\n"), "invalid {path}: window size 900x23 is too small"},
      {"width 120", with("[window]\nwidth = 120\n"), ""},
      {"negative width", with("[window]\nwidth = -5\n"),
       "invalid {path}: window size -5x640 is too small"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a folder of its own, removed at the end of the round.
    PackageDir package(c.text);
    auto manifest = load_manifest(package.dir());
    if (c.chain.empty()) {
      EXPECT_TRUE(manifest) << manifest.error().to_string();
      continue;
    }
    // Ends the whole test if a bad manifest loads, because the lines below read its error.
    ASSERT_FALSE(manifest);
    std::string expected = c.chain;
    // The 6 is the length of "{path}". Every expected chain must contain that mark: without it,
    // find returns npos and replace throws.
    expected.replace(expected.find("{path}"), 6, package.path());
    EXPECT_EQ(manifest.error().to_string(), expected);
  }
}

// Refusals of the reader: the chain is "parsing {path}" over the reader's own message, whose
// start is compared (the position that follows is the TOML reader's).
TEST(LoadManifest, ReaderRefusals) {
  // Repeats the order of the field list in parse_manifest_str, so a new key has to be added in
  // both places.
  const std::string kTopKeys =
      "one of `id`, `name`, `version`, `icon`, `description`, `entry`, `sdk`, `window`, "
      "`permissions`, `file_types`, `intents`, `native`";
  // The cases cover each way the reader refuses: unknown key, missing key, wrong type and number
  // out of range, both at the top level and inside tables. The repeated key and the syntax error
  // are found by the TOML parser itself. "missing id and name" expects `id`, the first of the two
  // in the field list.
  const Case cases[] = {
      {"unknown top-level key", with("colour = \"red\"\n"),
       "unknown field `colour`, expected " + kTopKeys},
      {"unknown window key", with("[window]\ndepth = 3\n"),
       "unknown field `depth`, expected one of `width`, `height`, `resizable`"},
      {"unknown permissions key", with("[permissions]\ncamera = true\n"),
       "unknown field `camera`, expected one of `network`, `files`, `clipboard`, `system`"},
      {"unknown key before a missing one", "colour = 1\n",
       "unknown field `colour`, expected " + kTopKeys},
      {"missing id and name", "version = \"1\"\n", "missing field `id`"},
      {"missing version", "id = \"a\"\nname = \"A\"\n", "missing field `version`"},
      {"sdk as a number", with("sdk = 1\n"), "invalid type: integer `1`, expected a string"},
      {"width as text", with("[window]\nwidth = \"wide\"\n"),
       "invalid type: string \"wide\", expected i32"},
      {"width beyond 32 bits", with("[window]\nwidth = 3000000000\n"),
       "invalid value: integer `3000000000`, expected i32"},
      {"window as text", with("window = \"big\"\n"),
       "invalid type: string \"big\", expected struct WindowSpec"},
      {"network as text", with("[permissions]\nnetwork = \"example.com\"\n"),
       "invalid type: string \"example.com\", expected a sequence"},
      {"network element a number", with("[permissions]\nnetwork = [1]\n"),
       "invalid type: integer `1`, expected a string"},
      {"resizable as text", with("[window]\nresizable = \"yes\"\n"),
       "invalid type: string \"yes\", expected a boolean"},
      {"icon as a float", with("icon = 1.5\n"), "invalid type: floating point `1.5`, expected a string"},
      {"duplicate key", with("name = \"Again\"\n"), ""},
      {"syntax error", "id = \n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PackageDir package(c.text);
    auto manifest = load_manifest(package.dir());
    ASSERT_FALSE(manifest);
    const auto& chain = manifest.error().chain();
    // Exactly two links: the context with the path, then the reader's message. A third would mean
    // that context was added twice.
    ASSERT_EQ(chain.size(), 2u) << manifest.error().to_string();
    EXPECT_EQ(chain[0], "parsing " + package.path());
    EXPECT_TRUE(chain[1].starts_with(c.chain)) << chain[1];
    // The numbers are left open; the test only asks that a position is given.
    EXPECT_NE(chain[1].find(" line "), std::string::npos) << chain[1];
  }
}

TEST(LoadManifest, UnreadableFiles) {
  testing::TempDir empty;
  auto missing = load_manifest(empty.path());
  ASSERT_FALSE(missing);
  // The slash binds tighter than the plus, so the path is joined first and then put after "reading
  // ".
  EXPECT_EQ(missing.error().message(), "reading " + empty / "manifest.toml");
  // The system's own error lies beneath; its wording and depth depend on the platform and are not
  // fixed here.
  EXPECT_GE(missing.error().chain().size(), 2u);

  // E9 followed by a quote is not valid UTF-8. The file itself can be read, yet the error carries
  // the same "reading" context as a missing file.
  PackageDir latin1(std::string(kMinimal) + "description = \"caf\xe9\"\n");
  auto bad = load_manifest(latin1.dir());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "reading " + latin1.path());
}

TEST(ParseManifestStr, RunsNoChecks) {
  // The id breaks the character rule and would be refused by load_manifest, but it comes back
  // unchanged.
  auto manifest = parse_manifest_str("id = \"Not Valid\"\nname = \"\"\nversion = \"1\"\n");
  ASSERT_TRUE(manifest) << manifest.error().to_string();
  EXPECT_EQ(manifest->id, "Not Valid");
  EXPECT_EQ(manifest->name, "");

  auto refused = parse_manifest_str("id = \"a\"\nname = \"b\"\n");
  ASSERT_FALSE(refused);
  // There is no file behind the text, so no path is put over the message.
  EXPECT_EQ(refused.error().chain().size(), 1u);
  EXPECT_EQ(refused.error().message(), "missing field `version` at line 1 column 1");
}

// The blank-name check trims a copy, so a name with blanks around it passes and stays as written.
TEST(ValidateManifest, NameKeepsItsBlanks) {
  auto manifest = parse_manifest_str("id = \"a\"\nname = \"  x  \"\nversion = \"1\"\n");
  ASSERT_TRUE(manifest);
  EXPECT_TRUE(validate_manifest(*manifest));
  EXPECT_EQ(manifest->name, "  x  ");
}

TEST(CheckPackagePath, Components) {
  struct PathCase {
    const char* path;
    bool ok;
  };
  // The rule looks at whole components: "..a/b" and "a../b" only contain dots and pass, while
  // "a/../b" is refused although it never leaves the package. Doubled and trailing slashes give
  // empty components, which are allowed.
  const PathCase cases[] = {
      {"index.html", true},  {"./index.html", true},   {"src//a.js", true},
      {"src/./a.js", true},  {"src/", true},           {".", true},
      {"..a/b", true},       {"a../b", true},          {".hidden", true},
      {"/abs", false},       {"//abs", false},         {"..", false},
      {"../a", false},       {"a/..", false},          {"a/../b", false},
      {"a/b/../../c", false}, {"./../a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto checked = check_package_path(c.path);
    if (c.ok) {
      ASSERT_TRUE(checked) << checked.error().to_string();
      // An accepted path comes back letter for letter, with nothing normalized.
      EXPECT_EQ(*checked, c.path);
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().to_string(),
                "path \"" + std::string(c.path) + "\" must be relative and stay inside the package");
    }
  }
  auto empty = check_package_path("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().to_string(), "empty path");
  // The line break must appear in the message as the two characters \n, which keeps the error on
  // one line.
  auto control = check_package_path("/a\nb");
  ASSERT_FALSE(control);
  EXPECT_EQ(control.error().to_string(),
            "path \"/a\\nb\" must be relative and stay inside the package");
}

}  // namespace
}  // namespace wendro::proto
