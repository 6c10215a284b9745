/*
 * These tests drive an app's database through open_app_db, sql_exec and the kv_ calls, and compare
 * what those return with what lies in the file. The fixture opens a fresh database in a temporary
 * folder for each test, and sqlite3_cli gets just the file's path, so it looks past the open
 * connection. Tables of cases run in order on one connection, and some rows build on the ones
 * before. The last test has no fixture: it kills a writing child process and looks for what the
 * child had reported as stored.
 */
#include "daemon/services/app_db.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/child_process.hpp"
#include "daemon/services/testing/services_test_util.hpp"
#include "proto/jsonrpc.hpp"
#include "testing/test_env.hpp"

namespace wendro::daemon::services {
namespace {

using nlohmann::json;

using test::sqlite3_cli;

class AppDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_app_db(dir());
    // A failed assert here makes gtest skip the test body, so tests may use `*db` without checking
    // it.
    ASSERT_TRUE(opened) << opened.error().to_string();
    db.emplace(std::move(opened).value());
  }
  // time_limits() is shared by the whole process; without the reset, a limit of 1 s set in one
  // test would hold in the tests after it.
  void TearDown() override { time_limits() = TimeLimits{}; }

  std::string dir() const { return tmp / "data/notes"; }
  std::string file() const { return dir() + "/app.sqlite"; }

  base::Result<json> sql(const std::string& text, const json& params = json::array()) {
    return sql_exec(*db, text, params);
  }
  /// The result as the reply carries it.
  static std::string written(const json& result) {
    // A result may hold JSON text that is already written instead of a tree of values, so that
    // text is taken first and dump() is the fallback.
    if (auto text = proto::prewritten_text(result)) return std::string(*text);
    return result.dump();
  }

  // Members go in reverse order: `db` is destroyed while the folder with its file still exists, so
  // keep `tmp` first.
  wendro::testing::TempDir tmp;
  std::optional<AppDb> db;
};

// SQLite itself adds the sqlite_autoindex entry for a PRIMARY KEY or UNIQUE constraint, so a new
// constraint of that kind on a system table changes this list.
TEST_F(AppDbTest, OpenCreatesTheSystemTables) {
  EXPECT_EQ(sqlite3_cli(file(), "SELECT name FROM sqlite_master ORDER BY name"),
            "_wendro_kv\n_wendro_migrations\nsqlite_autoindex__wendro_kv_1");
}

TEST_F(AppDbTest, OpenFailsWhenTheFolderCannotBeMade) {
  wendro::testing::TempDir other;
  ASSERT_TRUE(sql_exec(*db, "SELECT 1", json::array()));
  std::string blocked = other / "file";
  ASSERT_EQ(sqlite3_cli(blocked, "SELECT 1"), "1");  // a file where the folder should be
  auto opened = open_app_db(blocked + "/sub");
  ASSERT_FALSE(opened);
  // message() gives the step that failed, with the full path asked for; the system's own reason is
  // not part of it.
  EXPECT_EQ(opened.error().message(), "creating " + blocked + "/sub");
}

TEST_F(AppDbTest, KeyValueStore) {
  // A missing key succeeds with null, just as a stored null does below, so the value alone can't
  // tell the two apart; the raw row can.
  auto missing = kv_get(*db, "never");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->is_null());

  ASSERT_TRUE(kv_set(*db, "n", nullptr));
  EXPECT_TRUE(kv_get(*db, "n")->is_null());
  EXPECT_EQ(sqlite3_cli(file(), "SELECT value FROM _wendro_kv WHERE key = 'n'"), "null");

  ASSERT_TRUE(kv_set(*db, "obj", json::parse(R"({"b": 1, "a": [true, "x"]})")));
  // nlohmann::json sorts object keys, so b, a comes back as a, b.
  EXPECT_EQ(sqlite3_cli(file(), "SELECT value FROM _wendro_kv WHERE key = 'obj'"),
            R"({"a":[true,"x"],"b":1})");
  EXPECT_EQ(kv_get(*db, "obj")->dump(), R"({"a":[true,"x"],"b":1})");

  ASSERT_TRUE(kv_set(*db, "obj", 2));
  EXPECT_EQ(*kv_get(*db, "obj"), json(2));
  // The second kv_set replaced the value in its row: one row for the key, not two.
  EXPECT_EQ(sqlite3_cli(file(), "SELECT COUNT(*) FROM _wendro_kv WHERE key = 'obj'"), "1");

  // Junk an app wrote by SQL reads as null.
  ASSERT_TRUE(sql("INSERT INTO _wendro_kv VALUES ('junk', '{not json')"));
  EXPECT_TRUE(kv_get(*db, "junk")->is_null());

  ASSERT_TRUE(kv_set(*db, "a/1", 1));
  ASSERT_TRUE(kv_set(*db, "a/2", 2));
  ASSERT_TRUE(kv_set(*db, "b", 3));
  // The order is that of the keys, not of the inserts: a/1 and a/2 were set after n and obj but
  // come first. An empty prefix matches every key, and junk is listed although its value doesn't
  // parse.
  EXPECT_EQ(*kv_keys(*db, ""), (std::vector<std::string>{"a/1", "a/2", "b", "junk", "n", "obj"}));
  EXPECT_EQ(*kv_keys(*db, "a/"), (std::vector<std::string>{"a/1", "a/2"}));
  EXPECT_TRUE(kv_keys(*db, "zzz")->empty());

  // The result says whether a row went, so the same delete gives true and then false; a key that
  // isn't there is no error.
  EXPECT_TRUE(*kv_delete(*db, "b"));
  EXPECT_FALSE(*kv_delete(*db, "b"));
  EXPECT_FALSE(*kv_delete(*db, "never"));
}

// The key limit counts bytes, though the message says characters: 200 characters of three bytes
// each make 600 bytes, more than 512, and are refused.
TEST_F(AppDbTest, KeyAndValueLimits) {
  struct Case {
    const char* name;
    std::string key;
    bool stored;
  };
  std::string three_byte;
  for (int i = 0; i < 200; ++i) three_byte += "\xe2\x82\xac";  // 600 bytes
  const Case cases[] = {
      {"512 bytes", std::string(512, 'k'), true},
      {"513 bytes", std::string(513, 'k'), false},
      {"200 three-byte characters", three_byte, false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto set = kv_set(*db, c.key, 1);
    EXPECT_EQ(set.ok(), c.stored);
    if (!set) {
      EXPECT_EQ(set.error().message(), "keys must be 1-512 characters");
    }
  }
  // The JSON text of a string is its characters and two quotes.
  std::string exact(kMaxValueBytes - 2, 'v');
  // kMaxValueBytes - 2 letters and the quotes fill the limit exactly, so the one added letter
  // below is the first that doesn't fit.
  EXPECT_TRUE(kv_set(*db, "big", exact));
  auto too_big = kv_set(*db, "big2", exact + "v");
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().message(),
            "value too large (" + proto::limits::megabytes(kMaxValueBytes) + " max)");
  // SQLite's length() counts characters in text; the value is plain ASCII, so that equals its
  // bytes.
  EXPECT_EQ(sqlite3_cli(file(), "SELECT length(value) FROM _wendro_kv WHERE key = 'big'"),
            std::to_string(kMaxValueBytes));
}

TEST_F(AppDbTest, SqlErrors) {
  ASSERT_TRUE(sql("CREATE TABLE t (x)"));
  struct Case {
    const char* sql;
    json params;
    std::string error;  // the message, or the start of SQLite's own
  };
  // The words VACUUM and INTO are found in mixed case, and an INSERT with vacuum inside a string
  // meets the same refusal. Text after the first statement is compiled too, so "SELECT 1; SELECT"
  // fails on its own syntax error. "SELECT ?3" needs three values, because SQLite counts
  // parameters up to the highest number used.
  const Case cases[] = {
      {"VaCuUm InTo '/tmp/copy.db'", json::array(), "VACUUM INTO is not allowed"},
      {"INSERT INTO t VALUES ('vacuum')", json::array(), "VACUUM INTO is not allowed"},
      {"", json::array(), "SQL is empty or comment only"},
      {"  -- nothing\n /* at all */ ", json::array(), "SQL is empty or comment only"},
      {"SELECT 1; SELECT 2", json::array(), "Multiple statements provided"},
      {"SELECT 1; SELECT", json::array(), "incomplete input"},
      {"INSERT INTO t VALUES (?)", json::array(),
       "Wrong number of parameters passed to query. Got 0, needed 1"},
      {"INSERT INTO t VALUES (?)", json::array({1, 2, 3}),
       "Wrong number of parameters passed to query. Got 2, needed 1"},
      {"SELECT ?3", json::array({1}), "Wrong number of parameters passed to query. Got 1, needed 3"},
      {"ATTACH 'other.db' AS o", json::array(), "not authorized"},
      {"DETACH main", json::array(), "not authorized"},
      {"SELECT load_extension('x')", json::array(), "not authorized"},
      {"SELECT LOAD_EXTENSION('x')", json::array(), "not authorized"},
      {"SELECT fts3_tokenizer('simple')", json::array(), "not authorized"},
      {"PRAGMA writable_schema = 1", json::array(), "not authorized"},
      {"PRAGMA main.writable_schema", json::array(), "not authorized"},
      {"SELECT * FROM missing", json::array(), "no such table: missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto result = sql(c.sql, c.params);
    ASSERT_FALSE(result) << result->dump();
    EXPECT_EQ(result.error().to_string().substr(0, c.error.size()), c.error);
  }
  // The refused INSERTs must have left nothing behind.
  EXPECT_EQ(sqlite3_cli(file(), "SELECT COUNT(*) FROM t"), "0");
}

// Later rows lean on earlier ones. Three INSERTs put three rows into t, so the UPDATE reports 3. A
// statement that returns rows reports 0 changes, even INSERT with RETURNING; one that returns none
// reports the count left by the last change, so setting user_version, VACUUM and BEGIN still show
// 3. BEGIN stands last because VACUUM can't run inside a transaction.
TEST_F(AppDbTest, SqlResults) {
  struct Case {
    const char* sql;
    json params;
    const char* result;
  };
  // Of two columns with the same name the later one wins. A blob becomes base64 (00 FF 10 is
  // AP8Q), infinity becomes null because JSON has no number for it, and a broken UTF-8 byte
  // becomes U+FFFD. Going in, 9223372036854775808 is one more than a 64-bit integer holds and is
  // bound as a real, true is bound as an integer and an object as its JSON text.
  const Case cases[] = {
      {"CREATE TABLE t (x, y)", json::array(), R"({"changes":0,"rows":[]})"},
      {"INSERT INTO t VALUES (?, ?)", json::array({1, "a"}), R"({"changes":1,"rows":[]})"},
      {"INSERT INTO t VALUES (?1, ?1)", json::array({2}), R"({"changes":1,"rows":[]})"},
      {"SELECT x AS a, y AS a FROM t ORDER BY x", json::array(),
       R"({"changes":0,"rows":[{"a":"a"},{"a":2}]})"},
      {"SELECT 1; -- done", json::array(), R"({"changes":0,"rows":[{"1":1}]})"},
      {"SELECT X'00FF10' AS b, 1e999 AS inf, NULL AS n, 2.5 AS r", json::array(),
       R"({"changes":0,"rows":[{"b":"AP8Q","inf":null,"n":null,"r":2.5}]})"},
      {"SELECT typeof(?1) a, typeof(?2) b, typeof(?3) c, typeof(?4) d, typeof(?5) e, "
       "typeof(?6) f, ?6 g, typeof(?7) h",
       json::parse(R"([null, true, 9223372036854775807, 9223372036854775808, 1.0, {"b":1,"a":2},
                      "s"])"),
       R"({"changes":0,"rows":[{"a":"null","b":"integer","c":"integer","d":"real","e":"real",)"
       R"("f":"text","g":"{\"a\":2,\"b\":1}","h":"text"}]})"},
      {"SELECT CAST(X'C328' AS TEXT) AS t", json::array(),
       "{\"changes\":0,\"rows\":[{\"t\":\"\xef\xbf\xbd(\"}]}"},
      {"INSERT INTO t VALUES (9, 9) RETURNING x", json::array(),
       R"({"changes":0,"rows":[{"x":9}]})"},
      {"UPDATE t SET y = 0", json::array(), R"({"changes":3,"rows":[]})"},
      {"PRAGMA journal_mode = WAL", json::array(), R"({"changes":0,"rows":[{"journal_mode":"wal"}]})"},
      {"PRAGMA user_version = 7", json::array(), R"({"changes":3,"rows":[]})"},
      {"PRAGMA main.user_version", json::array(), R"({"changes":0,"rows":[{"user_version":7}]})"},
      {"VACUUM", json::array(), R"({"changes":3,"rows":[]})"},
      {"BEGIN", json::array(), R"({"changes":3,"rows":[]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto result = sql(c.sql, c.params);
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(written(*result), c.result);
  }
  // VACUUM's own attach was allowed for that statement only.
  auto attach = sql("ATTACH '' AS x");
  ASSERT_FALSE(attach);
  EXPECT_EQ(attach.error().message(), "not authorized");
}

TEST_F(AppDbTest, RowCap) {
  // The query counts from 1 to ?1, so the parameter is the number of rows. One row over the cap
  // fails the whole query; the result isn't cut short.
  const char* rows = "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < ?1) "
                     "SELECT i FROM c";
  auto exact = sql(rows, json::array({100000}));
  ASSERT_TRUE(exact) << exact.error().to_string();
  EXPECT_EQ(json::parse(written(*exact))["rows"].size(), 100000u);
  auto over = sql(rows, json::array({100001}));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "query returned too many rows (100000 max)");
}

// SQLite leaves both settings off by default, so these checks fail if the open stops turning them
// on.
TEST_F(AppDbTest, ForeignKeysAndRecursiveTriggersAreOn) {
  ASSERT_TRUE(sql("CREATE TABLE p (id INTEGER PRIMARY KEY)"));
  ASSERT_TRUE(sql("CREATE TABLE c (p REFERENCES p(id))"));
  auto orphan = sql("INSERT INTO c VALUES (5)");
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().message(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(written(*sql("PRAGMA foreign_keys")), R"({"changes":0,"rows":[{"foreign_keys":1}]})");

  ASSERT_TRUE(sql("CREATE TABLE n (i)"));
  // Inserting 1 makes the trigger insert 2, and so on to 5, where the WHEN no longer holds: five
  // rows. Without recursive triggers it would stop at two.
  ASSERT_TRUE(sql("CREATE TRIGGER more AFTER INSERT ON n WHEN new.i < 5 BEGIN "
                  "INSERT INTO n VALUES (new.i + 1); END"));
  ASSERT_TRUE(sql("INSERT INTO n VALUES (1)"));
  EXPECT_EQ(sqlite3_cli(file(), "SELECT COUNT(*) FROM n"), "5");
}

TEST_F(AppDbTest, EndlessQueriesAreStopped) {
  time_limits().statement_seconds = 1;
  // COUNT(*) has to see the end before it gives a row, so the row cap can't stop this query; the
  // deadline has to.
  auto endless = sql("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c) "
                     "SELECT COUNT(*) FROM c");
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().message(), "query ran longer than 1 s");

  // One written into a trigger on the key-value table stops storage.set the same way.
  ASSERT_TRUE(sql("CREATE TRIGGER spin AFTER INSERT ON _wendro_kv BEGIN "
                  "SELECT COUNT(*) FROM (WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL "
                  "SELECT i + 1 FROM c) SELECT i FROM c); END"));
  // kv_set fires the app's own triggers, so it needs the same deadline as the app's SQL.
  auto set = kv_set(*db, "k", 1);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message(), "query ran longer than 1 s");
  // The connection goes on serving.
  EXPECT_TRUE(sql("SELECT 1"));
}

}  // namespace
}  // namespace wendro::daemon::services

namespace wendro::daemon::services {
namespace {

// A number goes into the pipe after its kv_set has returned, so each number read is a promise that
// the key is in the file. SIGKILL gives the child no chance to close or flush; it tests the loss
// of the process, not of power.
TEST(AppDbDurability, KilledWriterLosesNoAcknowledgedWrite) {
  wendro::testing::TempDir tmp;
  std::string dir = tmp / "data";
  ASSERT_TRUE(open_app_db(dir));
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    // The child opens its own connection after the fork, since SQLite connections must not be
    // carried across one; the parent's was a temporary and is gone by now.
    auto db = open_app_db(dir);
    // _exit leaves without running the exit handlers or flushing the output buffers copied from
    // the parent.
    if (!db) ::_exit(2);
    for (int i = 0;; ++i) {
      if (!kv_set(*db, "k" + std::to_string(i), i)) ::_exit(3);
      // Acknowledged: the reply would go out now.
      if (::write(fds[1], &i, sizeof i) != static_cast<ssize_t>(sizeof i)) ::_exit(4);
    }
  }
  ::close(fds[1]);
  // With the parent's write end closed, read returns 0 once the child is gone instead of waiting.
  // If nothing was acknowledged, -1 stays and the check after the kill fails.
  int last = -1;
  for (int n = 0; n < 200; ++n) {
    int i;
    if (::read(fds[0], &i, sizeof i) != static_cast<ssize_t>(sizeof i)) break;
    last = i;
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // Whatever was acknowledged after the last read counts as well.
  int i;
  while (::read(fds[0], &i, sizeof i) == static_cast<ssize_t>(sizeof i)) last = i;
  ::close(fds[0]);
  ASSERT_GE(last, 0);
  auto db = open_app_db(dir);
  ASSERT_TRUE(db);
  // Keys are written in order from 0, so the last number read stands for the ones before it too.
  for (int k = 0; k <= last; ++k) {
    auto value = kv_get(*db, "k" + std::to_string(k));
    ASSERT_TRUE(value);
    ASSERT_EQ(*value, nlohmann::json(k)) << "lost k" << k << " of " << last;
  }
}

}  // namespace
}  // namespace wendro::daemon::services
