/*
 * Runs the part lookup against real folders in a temporary directory, and checks the size limits.
 * The user's folder holds version 2.0 and the stock folder 1.0, so the version found tells which
 * folder won.
 */
#include "shell/part_table.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/file_io.hpp"
#include "testing/test_env.hpp"

namespace wendro::shell {
namespace {

// The ASSERT ends only this helper when the write fails; the calling test goes on.
void write_part(const std::string& dir, const std::string& version) {
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(base::write_file_atomic(
      dir + "/manifest.toml",
      "id = \"shell-panel\"\nname = \"Panel\"\nversion = \"" + version + "\"\n"));
}

TEST(PartTableTest, FindsPartsAlongTheSearchPath) {
  testing::TempDir dir;
  // Places the user's app folder inside the temporary directory, at the path that `user` spells
  // out below. The safe cases depend on the two being the same folder.
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  const std::string user = dir / "data/wendro/apps";
  const std::string stock = dir / "stock";
  write_part(user + "/shell-panel", "2.0");
  write_part(stock + "/shell-panel", "1.0");
  std::filesystem::create_directories(dir / "broken/shell-panel");
  ASSERT_TRUE(base::write_file_atomic(dir / "broken/shell-panel/manifest.toml", "id = 3\n"));
  struct Case {
    const char* name;
    std::string path;
    bool safe;
    // None means that the lookup must fail with exactly `error`.
    std::optional<std::string> version;
    std::string error;
  };
  const Case cases[] = {
      {"user first", user + ":" + stock, false, "2.0", ""},
      {"safe skips the user's folder", user + "/:" + stock, true, "1.0", ""},
      {"a broken manifest counts as missing", dir / "broken" + ":" + stock, false, "1.0", ""},
      {"missing", dir / "broken", false, std::nullopt,
       "no shell-panel package in [\"" + dir / "broken" + "\"]"},
      {"missing in safe mode", user + ":" + dir / "none", true, std::nullopt,
       "no shell-panel package (stock) in [\"" + user + "\", \"" + dir / "none" + "\"]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setenv("WENDRO_APPS_PATH", c.path.c_str(), 1);
    auto found = find_shell_part("shell-panel", c.safe);
    ASSERT_EQ(found.ok(), c.version.has_value());
    if (found) {
      EXPECT_EQ(found->manifest.version, *c.version);
    } else {
      EXPECT_EQ(found.error().to_string(), c.error);
    }
  }
  unsetenv("WENDRO_APPS_PATH");
}

TEST(PartTableTest, ClampsSizes) {
  EXPECT_EQ(clamp_size(12, 24, 96), 24);
  EXPECT_EQ(clamp_size(300, 24, 96), 96);
  EXPECT_EQ(clamp_size(-5, 280, 900), 280);
  EXPECT_EQ(clamp_size(40, 24, 96), 40);
}

}  // namespace
}  // namespace wendro::shell
