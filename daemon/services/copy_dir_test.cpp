/*
 * These tests build small trees in a temporary folder, copy them with copy_dir_recursive and look
 * at what arrived and what stayed outside. They cover links in the source and in the old
 * destination, a missing source, and a folder that can't be read.
 */
#include "daemon/services/copy_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "base/file_io.hpp"
#include "testing/test_env.hpp"

namespace wendro::daemon::services {
namespace {

namespace fs = std::filesystem;

// Looks at the link itself: fs::exists follows links and would miss a dangling one that had been
// copied.
bool exists(const std::string& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

TEST(CopyDir, CopiesFilesAndFoldersSkipsLinks) {
  wendro::testing::TempDir tmp;
  std::string src = tmp / "src", dst = tmp / "dst", outside = tmp / "outside";
  fs::create_directories(src + "/a/b");
  fs::create_directories(src + "/empty");
  fs::create_directories(outside);
  ASSERT_TRUE(base::write_file_atomic(src + "/top.txt", "top"));
  // The length is given because the text starts with a zero byte, where a plain C string would
  // end.
  ASSERT_TRUE(base::write_file_atomic(src + "/a/b/deep.bin", std::string("\0\1\2", 3)));
  ASSERT_TRUE(base::write_file_atomic(outside + "/secret", "s"));
  fs::create_symlink(outside, src + "/link-dir");
  fs::create_symlink(outside + "/secret", src + "/a/link-file");
  fs::create_symlink(src + "/missing", src + "/dangling");

  // The old destination goes, with what is in it (a link in it is removed, not followed).
  fs::create_directories(dst + "/stale");
  fs::create_symlink(outside, dst + "/stale/out");
  ASSERT_TRUE(copy_dir_recursive(src, dst));

  EXPECT_EQ(*base::read_file(dst + "/top.txt"), "top");
  EXPECT_EQ(*base::read_file(dst + "/a/b/deep.bin"), std::string("\0\1\2", 3));
  EXPECT_TRUE(fs::is_directory(dst + "/empty"));
  for (const char* skipped : {"/link-dir", "/a/link-file", "/dangling", "/stale"}) {
    EXPECT_FALSE(exists(dst + skipped)) << skipped;
  }
  EXPECT_TRUE(exists(outside + "/secret"));
}

TEST(CopyDir, MissingSourceLeavesAnEmptyDestination) {
  wendro::testing::TempDir tmp;
  fs::create_directories(tmp / "dst/old");
  ASSERT_TRUE(copy_dir_recursive(tmp / "none", tmp / "dst/new/deeper"));
  EXPECT_TRUE(fs::is_empty(tmp / "dst/new/deeper"));
}

TEST(CopyDir, UnreadableFolderIsAnError) {
  // Root ignores the permission bits, so the copy would succeed.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  wendro::testing::TempDir tmp;
  fs::create_directories(tmp / "src/locked");
  ::chmod((tmp / "src/locked").c_str(), 0);
  auto copied = copy_dir_recursive(tmp / "src", tmp / "dst");
  ::chmod((tmp / "src/locked").c_str(), 0755);
  // The mode is restored before this assert, which may leave the test, so that the folder can be
  // removed.
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().message(), "reading " + (tmp / "src/locked"));
}

}  // namespace
}  // namespace wendro::daemon::services
