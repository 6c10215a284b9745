/*
 * Builds data folders in a temporary directory and compares the summary's text with what was
 * stored there. The databases are filled in an inner block, so the handle is gone before
 * storage_summary opens the same file. Text is compared whole where it is short and by its ends
 * where a list is cut.
 */
#include "daemon/services/storage_summary.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "base/file_io.hpp"
#include "daemon/services/app_db.hpp"
#include "testing/test_env.hpp"

namespace wendro::daemon::services {
namespace {

namespace fs = std::filesystem;

TEST(StorageSummary, EmptyFolder) {
  wendro::testing::TempDir tmp;
  EXPECT_EQ(storage_summary(tmp / "nothing"), "Private files: 0 in files/");
  // The summary must not create a database as a side effect of looking.
  EXPECT_FALSE(fs::exists(tmp / "nothing/app.sqlite"));
}

TEST(StorageSummary, KeysTablesFilesAndLocalStorage) {
  wendro::testing::TempDir tmp;
  std::string dir = tmp / "data";
  {
    auto db = open_app_db(dir);
    ASSERT_TRUE(db);
    ASSERT_TRUE(kv_set(*db, "b", 1));
    // The quote and the line feed show that keys are escaped; stored second but expected first,
    // the key also shows the order.
    ASSERT_TRUE(kv_set(*db, "a\"\n", 2));
    ASSERT_TRUE(sql_exec(*db, "CREATE TABLE notes (x)", nlohmann::json::array()));
    ASSERT_TRUE(sql_exec(*db, "INSERT INTO notes VALUES (1), (2), (3)", nlohmann::json::array()));
    ASSERT_TRUE(sql_exec(*db, "CREATE TABLE \"odd\"\"name\" (x)", nlohmann::json::array()));
  }
  // The subfolder counts as one entry beside one.txt, which makes the expected 2.
  fs::create_directories(dir + "/files/sub");
  ASSERT_TRUE(base::write_file_atomic(dir + "/files/one.txt", "1"));
  EXPECT_EQ(storage_summary(dir),
            "wendro.storage keys (2): \"a\\\"\\n\", \"b\"\n"
            "SQL tables: notes (3 rows), odd\"name (0 rows)\n"
            "Private files: 2 in files/");

  fs::create_directories(dir + "/webkit/localstorage");
  ASSERT_TRUE(base::write_file_atomic(dir + "/webkit/localstorage/x", ""));
  EXPECT_TRUE(storage_summary(dir).ends_with(
      "\nOld localStorage data exists (from before the SDK): migrate it into wendro.storage "
      "once, then stop using localStorage."));
}

TEST(StorageSummary, ListsAreCut) {
  wendro::testing::TempDir tmp;
  std::string dir = tmp / "data";
  {
    auto db = open_app_db(dir);
    ASSERT_TRUE(db);
    for (int i = 0; i < 45; ++i) {
      char key[8];
      // Two digits make text order equal number order, so k00 to k39 are listed and 5 of the 45
      // are left over.
      std::snprintf(key, sizeof key, "k%02d", i);
      ASSERT_TRUE(kv_set(*db, key, i));
    }
    for (int i = 0; i < 35; ++i) {
      char sql[40];
      std::snprintf(sql, sizeof sql, "CREATE TABLE t%02d (x)", i);
      ASSERT_TRUE(sql_exec(*db, sql, nlohmann::json::array()));
    }
  }
  std::string summary = storage_summary(dir);
  std::string keys = summary.substr(0, summary.find('\n'));
  EXPECT_TRUE(keys.starts_with("wendro.storage keys (45): \"k00\", ")) << keys;
  EXPECT_TRUE(keys.ends_with("\"k39\" and 5 more")) << keys;
  // The line feed right after t29 proves it is the last of the 30 tables shown.
  EXPECT_NE(summary.find("t29 (0 rows)\n"), std::string::npos);
  EXPECT_EQ(summary.find("t30"), std::string::npos);
}

}  // namespace
}  // namespace wendro::daemon::services
