#include "proto/upgradable.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "base/file_io.hpp"
#include "testing/test_env.hpp"

namespace wendro::proto {
namespace {

TEST(ParseUpgradableLine, Table) {
  struct Case {
    const char* name;
    std::string line;
    std::optional<UpgradablePackage> package;
  };
  // The marker alone does not make a package: two words must stand before it. Beyond that the
  // parser is lenient, so "/odd" gives an empty name and a line that stops at the marker gives an
  // empty installed version.
  const Case cases[] = {
      {"typical", "package/stable 2.1-1 amd64 [upgradable from: 2.0-3]",
       UpgradablePackage{"package", "2.1-1", "2.0-3"}},
      {"several suites", "libc6/stable-security,stable 2.36-9+deb12u4 amd64 [upgradable from: 2.36-9]",
       UpgradablePackage{"libc6", "2.36-9+deb12u4", "2.36-9"}},
      {"header", "Listing... Done", std::nullopt},
      {"empty", "", std::nullopt},
      {"warning", "WARNING: apt does not have a stable CLI interface.", std::nullopt},
      {"one word", "package/stable [upgradable from: 1]", std::nullopt},
      {"no word", "[upgradable from: 1]", std::nullopt},
      {"no slash", "tool 3 all [upgradable from: 2]", UpgradablePackage{"tool", "3", "2"}},
      {"leading slash", "/odd 3 [upgradable from: 2]", UpgradablePackage{"", "3", "2"}},
      {"brackets and blanks", "p/s 2 amd64 [upgradable from:   2.0-3 ]]  ",
       UpgradablePackage{"p", "2", "2.0-3"}},
      {"tabs and Unicode blanks", "\tp/s\u00a02\u3000x [upgradable from: 1]",
       UpgradablePackage{"p", "2", "1"}},
      {"nothing after the marker", "p/s 2 amd64 [upgradable from:", UpgradablePackage{"p", "2", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_upgradable_line(c.line), c.package);
  }
}

TEST(ParseUpgradableOutput, LinesAndEncodings) {
  const std::vector<UpgradablePackage> two = {{"a", "2", "1"}, {"b", "3", "2"}};
  EXPECT_EQ(parse_upgradable_output("Listing...\na/s 2 x [upgradable from: 1]\n"
                                    "b/s 3 x [upgradable from: 2]\n"),
            two);
  // The same two packages must come out with "\r\n" endings and with no newline after the last
  // line.
  EXPECT_EQ(parse_upgradable_output("Listing...\r\na/s 2 x [upgradable from: 1]\r\n"
                                    "b/s 3 x [upgradable from: 2]"),
            two);
  EXPECT_EQ(parse_upgradable_output(""), std::vector<UpgradablePackage>{});
  // E9 announces a three-byte sequence that "/" breaks off, so it becomes one U+FFFD and the slash
  // still ends the name.
  EXPECT_EQ(parse_upgradable_output("caf\xe9/s 2 x [upgradable from: 1]\n"),
            (std::vector<UpgradablePackage>{{"caf\uFFFD", "2", "1"}}));
}

// Puts a fake `apt` first on PATH for one test.
class FakeApt : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied as a string, because install changes the variable that the pointer refers to.
    if (const char* path = std::getenv("PATH")) saved_path_ = path;
  }
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

  void install(const std::string& script) {
    const std::string apt = bin_ / "apt";
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before anything runs it.
    std::ofstream(apt) << "#!/bin/sh\n" << script;
    ASSERT_EQ(::chmod(apt.c_str(), 0755), 0);
    ::setenv("PATH", (bin_.path() + ":" + saved_path_).c_str(), 1);
  }

  testing::TempDir bin_;
  // Holds files a script writes, and also serves as a PATH folder that has no apt in it.
  testing::TempDir scratch_;
  std::string saved_path_;
};

TEST_F(FakeApt, ListsWhatAptPrints) {
  const std::string args = scratch_ / "args";
  // The shell's printf repeats its format for each argument, so the file gets one line per apt
  // argument and then the LC_ALL value. The script also warns on standard error and exits with
  // 100, neither of which may affect the packages found.
  install("printf '%s\\n' \"$@\" \"$LC_ALL\" > '" + args + "'\n"
          "echo 'WARNING: apt does not have a stable CLI interface.' >&2\n"
          "printf 'Listing... Done\\nfoo/stable 1.1 amd64 [upgradable from: 1.0]\\n'\n"
          "printf 'bar/stable 2:3 all [upgradable from: 2:2]\\n'\n"
          "exit 100\n");
  EXPECT_EQ(list_upgradable_packages(),
            (std::vector<UpgradablePackage>{{"foo", "1.1", "1.0"}, {"bar", "2:3", "2:2"}}));
  auto got = base::read_file(args);
  ASSERT_TRUE(got);
  // Exactly two arguments, then the locale that the child saw.
  EXPECT_EQ(*got, "list\n--upgradable\nC.UTF-8\n");
}

TEST_F(FakeApt, AptThatPrintsNothingOrIsMissing) {
  install("exit 0\n");
  EXPECT_TRUE(list_upgradable_packages().empty());
  ::setenv("PATH", scratch_.path().c_str(), 1);
  // With PATH reduced to a folder without apt, the launch itself fails, and the result is still an
  // empty list.
  EXPECT_TRUE(list_upgradable_packages().empty());
}

}  // namespace
}  // namespace wendro::proto
