/*
 * Exercises the file helpers on a real file system: replacing a file, many writers on one target,
 * and the text of a read error.
 */
#include "base/file_io.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

namespace wendro::base {
namespace {

// A fresh folder for one test, removed with its contents when the test's scope ends, also when an
// ASSERT returns early.
struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/wendro-base-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

TEST(FileIoTest, WritesAndReadsBack) {
  TempDir dir;
  const std::string file = dir.path + "/settings.json";
  ASSERT_TRUE(write_file_atomic(file, "one", 0600));
  // The second write meets an existing file, so this covers replacement as well as creation.
  ASSERT_TRUE(write_file_atomic(file, "two", 0600));
  EXPECT_EQ(*read_file(file), "two");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary files are left beside the target.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1);
}

TEST(FileIoTest, ConcurrentWritersNeverTearTheFile) {
  TempDir dir;
  const std::string file = dir.path + "/state.json";
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&, t] {
      // Each writer fills its 4096 bytes with one letter of its own, 'a' to 'h', so a mix of two
      // writes would show.
      const std::string body(4096, static_cast<char>('a' + t));
      for (int i = 0; i < 50; ++i) ASSERT_TRUE(write_file_atomic(file, body));
    });
  }
  for (auto& w : writers) w.join();
  auto text = read_file(file);
  ASSERT_TRUE(text);
  ASSERT_EQ(text->size(), 4096u);
  // No byte differs from the first, so the whole file came from a single write.
  EXPECT_EQ(text->find_first_not_of(text->front()), std::string::npos);
}

TEST(FileIoTest, ReadErrorNamesThePath) {
  auto text = read_file("/nonexistent/wendro");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().to_string(), "reading /nonexistent/wendro: No such file or directory");
}

}  // namespace
}  // namespace wendro::base
