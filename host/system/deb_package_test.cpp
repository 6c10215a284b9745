/*
 * Checks the parsers and status texts with fixed strings, without running dpkg, and PackageCopy
 * with real files in a temporary folder. The size table is shared by two tests so that it runs
 * under the normal and a comma-decimal locale.
 */
#include "host/system/deb_package.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "base/file_io.hpp"
#include "testing/comma_locale.hpp"
#include "testing/test_env.hpp"

namespace wendro::host::system {
namespace {

// Four fields remain: the continuation ahead of the first field, the line without a colon and the
// empty line add none. The "\r" is trimmed from "hello", and the second "Package" is kept although
// find_field returns the first.
TEST(ControlFields, ParsesDpkgDebOutput) {
  auto fields = parse_control_fields(
      " stray continuation\n"
      "package: hello\r\n"
      "Version: 2.10-3\n"
      "Package: second\n"
      "Description: greets the world\n"
      " The long text   \n"
      " .\n"
      " goes on.\n"
      "no colon here\n"
      "\n");
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(find_field(fields, "Package"), "hello");
  EXPECT_EQ(find_field(fields, "VERSION"), "2.10-3");
  EXPECT_EQ(find_field(fields, "Description"), "greets the world\nThe long text\n\ngoes on.");
  EXPECT_EQ(find_field(fields, "Homepage"), std::nullopt);
}

void check_installed_sizes() {
  struct Case {
    const char* value;
    const char* text;
  };
  // The cases sit at the edges: 1023 stays in KB, 1048575 is one short of a GB, and "12kB" must be
  // refused as a whole rather than read as 12.
  const Case cases[] = {{"512", "512 KB"},       {"2048", "2.0 MB"}, {"3145728", "3.0 GB"},
                        {" 1023 ", "1023 KB"},   {"lots", "lots"},   {"12kB", "12kB"},
                        {"1048575", "1024.0 MB"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(installed_size_text(c.value), c.text);
  }
}

TEST(ControlFields, InstalledSize) { check_installed_sizes(); }

TEST(ControlFields, InstalledSizeInACommaDecimalLocale) {
  // Must stay alive while the sizes are checked. The same table has to pass, so "2.0 MB" may not
  // turn into "2,0 MB".
  testing::CommaDecimalLocale comma;
  ASSERT_TRUE(comma.active()) << comma.missing();
  check_installed_sizes();
}

TEST(ControlFields, InstalledVersion) {
  EXPECT_EQ(parse_installed_version("install ok installed\t2.10-3"), "2.10-3");
  EXPECT_EQ(parse_installed_version("deinstall ok config-files\t2.10-3"), std::nullopt);
  EXPECT_EQ(parse_installed_version("no tab"), std::nullopt);
  // An empty version after the tab is still a result, distinct from none.
  EXPECT_EQ(parse_installed_version("install ok installed\t"), "");
  EXPECT_EQ(deb_status_markup(std::nullopt, "1"), "Not installed yet.");
  EXPECT_EQ(deb_status_markup(std::string("1"), "1"), "<b>This version is already installed.</b>");
  EXPECT_EQ(deb_status_markup(std::string("0<9"), "?"),
            "<b>Version 0&lt;9 is installed;</b> this replaces it.");
}

TEST(ControlFields, FinishReason) {
  struct Case {
    int code;
    const char* log;
    const char* note;
    const char* markup;
    bool retry;
  };
  // The third case has code 127 but a log with text, so it must not be reported as a cancelled
  // prompt, and its "E:" line wins over the later "other". The cases after it go down the order of
  // reasons: last line, then note, then nothing at all. The final one shows the apostrophe being
  // escaped.
  const Case cases[] = {
      {0, "E: whatever\n", "", "<b>Installed.</b>", false},
      {126, " \n", "not installed", "Not installed: the password prompt was cancelled or refused.",
       true},
      {127, "E: earlier run\nother\n", "", "<b>Couldn't install</b> (exit 127): E: earlier run",
       true},
      {1, "root-helper: no\nlast line\n", "", "<b>Couldn't install</b> (exit 1): last line", true},
      {1, "", "not installed", "<b>Couldn't install</b> (exit 1): not installed", true},
      {1, "", "", "<b>Couldn't install</b> (exit 1): ", true},
      {-1, "", "couldn't run pkexec: No such file or directory",
       "<b>Couldn't install</b> (exit -1): couldn&apos;t run pkexec: No such file or directory",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log);
    // Starts as the opposite of the expected value, so the test fails if the function leaves
    // `retry` unset.
    bool retry = !c.retry;
    EXPECT_EQ(deb_finish_markup(c.code, c.log, c.note, retry), c.markup);
    EXPECT_EQ(retry, c.retry);
  }
}

TEST(PackageCopy, PrivateCopyOfARegularFile) {
  testing::TempDir dir;
  ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  ASSERT_TRUE(base::write_file_atomic(dir / "app.deb", "package bytes").ok());
  std::filesystem::create_symlink(dir / "app.deb", dir / "link.deb");
  std::string copied;
  {
    auto copy = PackageCopy::make(dir / "app.deb");
    ASSERT_TRUE(copy.ok()) << copy.error().to_string();
    copied = copy->path();
    EXPECT_TRUE(copied.ends_with("/app.deb"));
    // The source is replaced after the copy was made; the copy must still hold the first bytes.
    ASSERT_TRUE(base::write_file_atomic(dir / "app.deb", "swapped").ok());
    EXPECT_EQ(*base::read_file(copied), "package bytes");
    auto folder = std::filesystem::status(std::filesystem::path(copied).parent_path());
    EXPECT_EQ(folder.permissions(), std::filesystem::perms::owner_all);
  }
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(copied).parent_path()));
  // The link is refused by O_NOFOLLOW although its target is a regular file; the folder can be
  // opened but fails the regular-file test.
  EXPECT_FALSE(PackageCopy::make(dir / "link.deb").ok());
  EXPECT_FALSE(PackageCopy::make(dir.path()).ok());
}

}  // namespace
}  // namespace wendro::host::system
