/*
 * Tests that write SQL files into a temporary package, migrate a temporary data folder with them
 * and read the outcome back from app.sqlite through sqlite3_cli. The file-name parser is checked
 * on its own first; the other tests go through the fixture's helpers or call migrate_data_dir
 * directly. Many migrations create a table before the statement of interest, so the presence or
 * absence of that table tells whether the transaction was committed or rolled back.
 */
#include "daemon/services/migrations.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "base/child_process.hpp"
#include "base/file_io.hpp"
#include "daemon/services/testing/services_test_util.hpp"
#include "testing/test_env.hpp"

namespace wendro::daemon::services {
namespace {

namespace fs = std::filesystem;

using test::sqlite3_cli;

TEST(MigrationNames, Rules) {
  struct Case {
    const char* file;
    std::optional<std::int64_t> version;
    const char* name;
  };
  // The version is the leading integer, and it must be followed by `_`, `.` or the end of the
  // stem: "3.1" gives 3 while "1a_x" gives nothing. A sign is accepted but needs digits after it.
  // The largest accepted version is the int64 maximum; one more is refused rather than wrapped.
  // The extension is matched case-sensitively.
  const Case cases[] = {
      {"0003_add_tags.sql", 3, "0003_add_tags"},
      {"12.sql", 12, "12"},
      {"3.1.sql", 3, "3.1"},
      {"+7_plus.sql", 7, "+7_plus"},
      {"-1_x.sql", -1, "-1_x"},
      {"9223372036854775807_max.sql", 9223372036854775807, "9223372036854775807_max"},
      {"9223372036854775808_over.sql", std::nullopt, ""},
      {"init.sql", std::nullopt, ""},
      {"_5.sql", std::nullopt, ""},
      {"0004_x.SQL", std::nullopt, ""},
      {"5_x.sql.bak", std::nullopt, ""},
      {".sql", std::nullopt, ""},
      {"+.sql", std::nullopt, ""},
      {"1a_x.sql", std::nullopt, ""},
      {"4_\xff.sql", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto migration = migration_from_file_name(c.file, "/m");
    // Must abort the test on a mismatch: past the next line both optionals are dereferenced.
    ASSERT_EQ(migration.has_value(), c.version.has_value());
    if (!migration) continue;
    EXPECT_EQ(migration->version, *c.version);
    EXPECT_EQ(migration->name, c.name);
    EXPECT_EQ(migration->path, std::string("/m/") + c.file);
  }
}

class Migrations : public ::testing::Test {
 protected:
  // One test lowers a limit in the shared TimeLimits object, so the defaults are put back after
  // each test for those that follow in the same process.
  void TearDown() override { time_limits() = TimeLimits{}; }

  void add(const std::string& name, const std::string& sql) {
    fs::create_directories(package + "/migrations");
    ASSERT_TRUE(base::write_file_atomic(package + "/migrations/" + name, sql));
  }
  base::Result<int> run() { return migrate_data_dir(data, package); }
  std::string query(const std::string& sql) { return sqlite3_cli(data + "/app.sqlite", sql); }

  wendro::testing::TempDir tmp;
  std::string package = tmp / "package";
  std::string data = tmp / "data";
};

TEST_F(Migrations, NoFolderMeansNothingToDo) {
  auto count = run();
  ASSERT_TRUE(count) << count.error().to_string();
  EXPECT_EQ(*count, 0);
  // The bookkeeping table exists even when the package has no migrations folder.
  EXPECT_EQ(query("SELECT COUNT(*) FROM _wendro_migrations"), "0");
}

TEST_F(Migrations, NumericOrderOnceEach) {
  add("10_c.sql", "CREATE TABLE c (x);");
  add("2_b.sql", "CREATE TABLE b (x); INSERT INTO b VALUES (1); INSERT INTO b VALUES (2);");
  add("1_a.sql", "CREATE TABLE a (x);");
  add("0_seed.sql", "CREATE TABLE seed (x);");
  add("-1_x.sql", "CREATE TABLE neg (x);");
  add("notes.txt", "not a migration");
  auto count = run();
  ASSERT_TRUE(count) << count.error().to_string();
  // Five SQL files, three applied: an empty database is at level 0, so versions 0 and -1 are not
  // above it. As text "10_c" would sort before "2_b"; the files must run by number.
  EXPECT_EQ(*count, 3);
  EXPECT_EQ(query("SELECT version || ' ' || name FROM _wendro_migrations ORDER BY version"),
            "1 1_a\n2 2_b\n10 10_c");
  EXPECT_EQ(query("SELECT COUNT(*) FROM b"), "2");
  EXPECT_EQ(query("SELECT name FROM sqlite_master WHERE name IN ('seed', 'neg')"), "");
  EXPECT_EQ(query("SELECT applied_at > 1700000000 FROM _wendro_migrations LIMIT 1"), "1");
  // The level is now 10, so a second run finds nothing above it.
  EXPECT_EQ(*run(), 0);
}

TEST_F(Migrations, StartsAboveTheLevel) {
  add("1_a.sql", "CREATE TABLE a (x);");
  add("2_b.sql", "CREATE TABLE b (x);");
  // Leaves the level at 2, which makes 10_c a candidate for the next run and 1_again not.
  ASSERT_EQ(*run(), 2);
  add("10_c.sql", "CREATE TABLE c (x);");
  add("1_again.sql", "CREATE TABLE again (x);");  // below the level: never run
  EXPECT_EQ(*run(), 1);
  EXPECT_EQ(query("SELECT name FROM sqlite_master WHERE name = 'again'"), "");
}

TEST_F(Migrations, FailureKeepsEarlierOnesAndRollsBackItsOwn) {
  add("1_a.sql", "CREATE TABLE a (x);");
  // The table is created before the insert fails, so its absence below proves the rollback, and
  // the absence of c proves that the run stopped.
  add("2_b.sql", "CREATE TABLE b (x); INSERT INTO nowhere VALUES (1);");
  add("3_c.sql", "CREATE TABLE c (x);");
  auto count = run();
  ASSERT_FALSE(count);
  // message() holds only the step that failed; to_string() adds the SQLite cause.
  EXPECT_EQ(count.error().message(), "migration 2_b");
  EXPECT_EQ(count.error().to_string(), "migration 2_b: no such table: nowhere");
  EXPECT_EQ(query("SELECT COALESCE(MAX(version), 0) FROM _wendro_migrations"), "1");
  EXPECT_EQ(query("SELECT name FROM sqlite_master WHERE name IN ('b', 'c')"), "");
}

TEST_F(Migrations, RefusedStatements) {
  struct Case {
    const char* name;
    const char* sql;
  };
  // Each script creates a table near the refused statement, so something would remain if that
  // statement took effect. In "own commit", an accepted COMMIT would make table a permanent before
  // the last SELECT fails.
  const Case cases[] = {
      {"attach", "CREATE TABLE a (x); ATTACH 'x.db' AS x;"},
      {"own commit", "CREATE TABLE a (x); COMMIT; CREATE TABLE b (x); SELECT * FROM nowhere;"},
      {"own rollback", "CREATE TABLE a (x); ROLLBACK;"},
      {"own begin", "BEGIN; CREATE TABLE a (x);"},
      {"end", "CREATE TABLE a (x); END;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder of its own for each case, so no table or recorded version carries over to the next
    // one.
    wendro::testing::TempDir fresh;
    std::string dir = fresh / "package/migrations";
    fs::create_directories(dir);
    ASSERT_TRUE(base::write_file_atomic(dir + "/1_m.sql", c.sql));
    auto count = migrate_data_dir(fresh / "data", fresh / "package");
    ASSERT_FALSE(count);
    EXPECT_EQ(count.error().message(), "migration 1_m");
    EXPECT_EQ(sqlite3_cli(fresh / "data/app.sqlite",
                          "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('a', 'b')"),
              "0");
    EXPECT_EQ(sqlite3_cli(fresh / "data/app.sqlite", "SELECT COUNT(*) FROM _wendro_migrations"),
              "0");
  }
}

// A savepoint nests inside the migration's transaction, and releasing it does not commit the outer
// one.
TEST_F(Migrations, SavepointsStayAllowed) {
  add("1_s.sql", "SAVEPOINT s; CREATE TABLE a (x); RELEASE s;");
  EXPECT_EQ(*run(), 1);
}

// Equal versions are ordered by name, so 2_a is applied and recorded first. The second is an error
// that ends the run, not a file silently skipped.
TEST_F(Migrations, SameVersionTwiceFailsAtTheSecond) {
  add("2_a.sql", "CREATE TABLE a (x);");
  add("2_b.sql", "CREATE TABLE b (x);");
  auto count = run();
  ASSERT_FALSE(count);
  EXPECT_EQ(query("SELECT name FROM _wendro_migrations"), "2_a");
  EXPECT_EQ(query("SELECT name FROM sqlite_master WHERE name = 'b'"), "");
}

// The byte 0xff cannot occur in UTF-8, so the file is rejected while being read. The first
// migration is already committed by then, because the error only counts when the file's turn
// comes.
TEST_F(Migrations, UnreadableFileEndsTheRun) {
  add("1_a.sql", "CREATE TABLE a (x);");
  add("2_bad.sql", "CREATE TABLE \xff (x);");
  auto count = run();
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().message(), "reading " + package + "/migrations/2_bad.sql");
  EXPECT_EQ(query("SELECT name FROM _wendro_migrations"), "1_a");
}

TEST_F(Migrations, EndlessMigrationIsStopped) {
  // The recursive query below has no end condition, so only this limit can stop it; the table made
  // before it must vanish with the rollback.
  time_limits().migration_seconds = 1;
  add("1_spin.sql",
      "CREATE TABLE a (x); WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c) "
      "SELECT COUNT(*) FROM c;");
  auto count = run();
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().to_string(), "migration 1_spin: query ran longer than 1 s");
  EXPECT_EQ(query("SELECT COUNT(*) FROM sqlite_master WHERE name = 'a'"), "0");
}

TEST_F(Migrations, CopyAndMigrateLeavesTheSourceAlone) {
  add("1_a.sql", "CREATE TABLE a (x);");
  ASSERT_EQ(*run(), 1);
  // Added after the source was migrated, so only the copy can reach version 2 while the source
  // stays at 1.
  add("2_b.sql", "CREATE TABLE b (x);");
  fs::create_directories(data + "/files");
  ASSERT_TRUE(base::write_file_atomic(data + "/files/note.txt", "hi"));
  std::string copy = tmp / "preview-data";
  auto done = copy_and_migrate_data(data, copy, package);
  ASSERT_TRUE(done) << done.error().to_string();
  EXPECT_EQ(sqlite3_cli(copy + "/app.sqlite", "SELECT MAX(version) FROM _wendro_migrations"), "2");
  EXPECT_EQ(query("SELECT MAX(version) FROM _wendro_migrations"), "1");
  EXPECT_EQ(*base::read_file(copy + "/files/note.txt"), "hi");
}

}  // namespace
}  // namespace wendro::daemon::services
