/*
 * Checks percent decoding on plain strings, and path resolution against a small real folder tree
 * with symbolic links. The fixture builds the tree anew for each test, and the tables name one URL
 * path per rule with the file expected, or nothing when it must be refused.
 */
#include "proto/package_resolver.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/test_env.hpp"

namespace wendro::proto {
namespace {

namespace fs = std::filesystem;

TEST(PercentDecode, Table) {
  struct Case {
    const char* name;
    std::string input;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"plain", "a/b.html", "a/b.html"},     {"escape either case", "%41%6a%6A", "Ajj"},
      {"plus stays", "a+b", "a+b"},          {"escaped question mark", "a%3Fb", "a?b"},
      {"utf-8 bytes", "%C3%A9", "\xC3\xA9"}, {"percent at end", "abc%", std::nullopt},
      {"one digit", "abc%4", std::nullopt},  {"not hex", "%zz", std::nullopt},
      {"nul byte", "a%00b", std::nullopt},   {"not utf-8", "%FF", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares optionals, so an expected nullopt matches only a refusal, not an empty string.
    EXPECT_EQ(percent_decode(c.input), c.expected);
  }
}

// The served folder is "pkg" inside the temporary directory, which leaves room beside it for files
// that must stay out of reach.
class ResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(dir_.path()) / "pkg";
    fs::create_directories(root_ / "sub");
    fs::create_directories(root_ / "empty");
    write(root_ / "index.html");
    write(root_ / "page.html");
    write(root_ / "sub" / "index.html");
    write(root_ / "a?b.html");
    // A real file outside the folder, so a path or link to it can't be refused merely because
    // nothing is there.
    write(fs::path(dir_.path()) / "secret");
    fs::create_directories(fs::path(dir_.path()) / "pkg-other");
    // Shares the "pkg" prefix, so comparing paths as plain text would wrongly take it as inside.
    write(fs::path(dir_.path()) / "pkg-other" / "x.html");
    fs::create_symlink(fs::path(dir_.path()) / "secret", root_ / "out-link");
    // A relative target is resolved from the link's own folder, so this names pkg/page.html.
    fs::create_symlink("page.html", root_ / "in-link");
    fs::create_directories(root_ / "linked");
    // The folder itself lies inside and only its index.html leads out, which needs a second
    // canonical step to notice.
    fs::create_symlink(fs::path(dir_.path()) / "secret", root_ / "linked" / "index.html");
  }
  static void write(const fs::path& path) { std::ofstream(path) << "x"; }

  testing::TempDir dir_;
  fs::path root_;
};

TEST_F(ResolverTest, Table) {
  struct Case {
    const char* name;
    const char* url_path;
    std::optional<std::string> expected;  ///< relative to the package
  };
  const Case cases[] = {
      {"root gives index.html", "/", "index.html"},
      {"empty gives index.html", "", "index.html"},
      {"folder gives its index.html", "/sub/", "sub/index.html"},
      {"folder without slash", "/sub", "sub/index.html"},
      {"folder without index.html", "/empty/", std::nullopt},
      {"query and fragment cut", "/page.html?x=1#top", "page.html"},
      {"escaped question mark is a name", "/a%3Fb.html", "a?b.html"},
      {"several leading slashes", "///page.html", "page.html"},
      {"dot components", "/./sub/./index.html", "sub/index.html"},
      {"parent", "/../secret", std::nullopt},
      {"escaped parent", "/%2e%2e/secret", std::nullopt},
      {"nul", "/a%00b", std::nullopt},
      {"bad escape", "/a%zz", std::nullopt},
      {"missing", "/nope.html", std::nullopt},
      {"link out of the package", "/out-link", std::nullopt},
      {"link inside the package", "/in-link", "page.html"},
      {"folder whose index.html links out", "/linked/", std::nullopt},
      {"sibling with the same prefix", "/../pkg-other/x.html", std::nullopt},
  };
  // Results are canonical, so the expected paths need a canonical root too, in case the temporary
  // directory is itself reached through a link.
  fs::path canonical_root = fs::canonical(root_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = resolve_package_file(root_, c.url_path);
    if (!c.expected) {
      // The streamed text is evaluated only on failure, when there is a value to print.
      EXPECT_FALSE(got.has_value()) << got->string();
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, canonical_root / *c.expected);
    }
  }
}

// A base that doesn't exist can't be made canonical, which must give an empty result and not an
// exception.
TEST_F(ResolverTest, MissingBaseResolvesNothing) {
  EXPECT_FALSE(resolve_package_file(root_ / "nope", "/index.html").has_value());
}

}  // namespace
}  // namespace wendro::proto
