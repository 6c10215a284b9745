/*
 * Checks that the text written straight from SQLite rows equals, byte for byte, what dumping a
 * generic JSON value of the same rows gives. The comparison is made on whole reply lines, once
 * under the default locale and once with a comma as decimal separator, which must not leak into
 * the JSON. Where a statement cannot be repeated with the same outcome, the written text is parsed
 * and dumped again instead. The last test pins the size limit to the exact byte.
 */
#include "daemon/services/query_result_text.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale>

#include "base/base64.hpp"
#include "base/child_process.hpp"
#include "daemon/services/app_db.hpp"
#include "proto/jsonrpc.hpp"
#include "proto/unicode.hpp"
#include "testing/test_env.hpp"

namespace wendro::daemon::services {
namespace {

using nlohmann::json;

// The result as a generic JSON value, built the way the daemon built every query result before
// it wrote the text straight from the rows: the bytes to keep.
json value_built_result(sqlite3* db, const std::string& sql, const json& params) {
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
  for (std::size_t i = 0; i < params.size(); ++i) {
    const json& p = params[i];
    // SQLite numbers its parameters from 1.
    const int index = static_cast<int>(i) + 1;
    if (p.is_number_float()) {
      sqlite3_bind_double(stmt, index, p.get<double>());
    } else if (p.is_number_integer()) {
      sqlite3_bind_int64(stmt, index, p.get<std::int64_t>());
    } else {
      // Any parameter that is not a number must be a string: get_ref throws for other types.
      // SQLITE_TRANSIENT makes SQLite take its own copy.
      sqlite3_bind_text(stmt, index, p.get_ref<const std::string&>().c_str(), -1, SQLITE_TRANSIENT);
    }
  }
  const int columns = sqlite3_column_count(stmt);
  std::vector<std::string> names;
  for (int i = 0; i < columns; ++i)
    names.push_back(proto::utf8_lossy(sqlite3_column_name(stmt, i)));
  json rows = json::array();
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    json row = json::object();
    for (int i = 0; i < columns; ++i) {
      json value;
      switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_INTEGER:
          value = sqlite3_column_int64(stmt, i);
          break;
        case SQLITE_FLOAT: {
          const double d = sqlite3_column_double(stmt, i);
          // Infinite reals become null, as they do in the writer under test.
          value = std::isfinite(d) ? json(d) : json(nullptr);
          break;
        }
        case SQLITE_TEXT:
          value = proto::utf8_lossy(
              std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                          static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))));
          break;
        case SQLITE_BLOB:
          value = base::base64_encode(
              std::string_view(static_cast<const char*>(sqlite3_column_blob(stmt, i)),
                               static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))));
          break;
        default:
          value = nullptr;
      }
      // Assigning by name yields both rules the writer has to reproduce: keys come out sorted, and
      // the last of several equal names wins. `SELECT 1 AS a, 2 AS b, 3 AS a` gives {"a":3,"b":2}.
      row[names[static_cast<std::size_t>(i)]] = std::move(value);
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(stmt);
  return json{{"changes", 0}, {"rows", std::move(rows)}};
}

// A locale whose decimal separator is a comma, for the C library and for C++ streams, for as
// long as it lives. The C library's comes from the system's de_DE, compiled here when the
// machine has only its source.
class CommaDecimalLocale {
 public:
  CommaDecimalLocale() {
    // Only asks for the current locale. The name is copied into a string because later setlocale
    // calls may overwrite the returned buffer.
    previous_ = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
      base::ChildSpec spec;
      // Compiles the locale into the temporary folder, where LOCPATH then makes the C library
      // look. The outcome of the command is not checked here; whether it worked shows in the
      // decimal point read below.
      spec.argv = {"localedef", "-i", "de_DE", "-f", "UTF-8", dir_ / "de_DE.UTF-8"};
      spec.out = base::Stdio::kNull;
      spec.err = base::Stdio::kNull;
      (void)base::run_captured(spec);
      ::setenv("LOCPATH", dir_.path().c_str(), 1);
      std::setlocale(LC_ALL, "de_DE.UTF-8");
    }
    c_library_ = std::string(std::localeconv()->decimal_point) == ",";
    // The locale object takes over the new facet and deletes it. A locale built this way has no
    // name, so making it global leaves the C library's locale as set above.
    previous_cpp_ = std::locale::global(std::locale(std::locale::classic(), new Comma));
  }
  ~CommaDecimalLocale() {
    // The C++ locale goes first: restoring a named one also sets the C locale, and the next line
    // then puts that back to exactly what it was.
    std::locale::global(previous_cpp_);
    std::setlocale(LC_ALL, previous_.c_str());
    ::unsetenv("LOCPATH");
  }
  /// Whether the C library's numbers use the comma too (it needs a de_DE locale or its source).
  bool c_library() const { return c_library_; }

 private:
  struct Comma : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // Groups of three digits, so a C++ stream would write 3000 as 3.000: integers would show a
    // leak too, not just reals.
    std::string do_grouping() const override { return "\3"; }
  };
  wendro::testing::TempDir dir_;
  std::string previous_;
  std::locale previous_cpp_;
  bool c_library_ = false;
};

class QueryResultTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_app_db(tmp / "data");
    ASSERT_TRUE(opened) << opened.error().to_string();
    db.emplace(std::move(opened).value());
    ASSERT_TRUE(sql_exec(*db, "CREATE TABLE t (a, b, c)", json::array()));
    // The rows cover nulls, an empty string, an empty blob, a quote to escape and 1e999, which
    // SQLite stores as infinity.
    ASSERT_TRUE(sql_exec(*db,
                         "INSERT INTO t VALUES (1, 'one', x'01'), (NULL, NULL, NULL), "
                         "(2.5, '', x''), (-7, 'sev\"en', 1e999)",
                         json::array()));
  }

  // Every case's reply line written from the rows, against the line of the value-built result.
  void expect_same_bytes() {
    struct Case {
      const char* name;
      std::string sql;
      json params = json::array();
    };
    // Chosen where two writers could drift apart: escapes, broken UTF-8, extreme numbers, and
    // names that are unsorted, repeated or need escaping. The blob x'fbff' encodes to "+/8=", so
    // it shows which base64 alphabet is used.
    const std::vector<Case> cases = {
        {"NULLs", "SELECT NULL AS a, 1 AS b, NULL AS c"},
        {"empty and other blobs",
         "SELECT x'' AS e, x'00ff10' AS b, zeroblob(5) AS z, x'fbff' AS plus_slash"},
        {"escapes",
         "SELECT 'q\"b\\n' || char(9) || char(10) || char(13) || char(8) || char(12) || "
         "char(1) || char(31) || char(127) || char(0x2028) || '/' AS t, "
         "'é✓😀' AS u, CAST(x'00' AS TEXT) AS nul"},
        {"invalid UTF-8",
         "SELECT CAST(x'61ff62' AS TEXT) AS bad, CAST(x'eda080' AS TEXT) AS surrogate, "
         "CAST(x'c080' AS TEXT) AS overlong, CAST(x'e282' AS TEXT) AS cut, "
         "CAST(x'f4908080' AS TEXT) AS beyond, CAST(x'c328' AS TEXT) AS pair"},
        {"reals",
         "SELECT 0.1 AS a, 1e300 AS b, -0.0 AS c, 9e999 AS inf, -9e999 AS ninf, "
         "1.0 AS one, 1e-7 AS small, 123456789012345678901234.0 AS big, "
         "5e-324 AS tiny, 1.7976931348623157e308 AS top, 100.0 AS hundred"},
        {"reals as parameters", "SELECT ?1 AS a, ?2 AS b, ?3 AS c, ?4 AS d",
         json::array({0.1, 1e300, -0.0, 3.25})},
        {"int64 limits",
         "SELECT 9223372036854775807 AS max, -9223372036854775808 AS min, 0 AS zero, -1 AS m"},
        {"names out of alphabetical order",
         "SELECT 1 AS zeta, 2 AS alpha, 3 AS \"Beta\", 4 AS \"é\", 5 AS \"_\", 6 AS \"10\", "
         "7 AS \"9\", 8 AS \"\""},
        {"a repeated name", "SELECT 1 AS a, 2 AS b, 3 AS a, 4 AS b, 5 AS a"},
        {"names that need escapes",
         "SELECT 1 AS \"q\"\"uote\", 2 AS \"back\\slash\", "
         "3 AS \"tab\tin\", 4 AS \"\xff\""},
        {"an empty result", "SELECT 1 AS a WHERE 0"},
        {"a table's rows", "SELECT c, b, a, a + 1 AS d FROM t ORDER BY rowid"},
        {"many rows",
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
         "SELECT i, i * 0.37 AS r, 'row ' || i AS s, randomblob(i % 7) AS b, "
         "CASE WHEN i % 5 = 0 THEN NULL ELSE -i END AS n FROM n"},
        {"one column", "SELECT 'x' AS only"},
        {"insert returning", "INSERT INTO t (a, b) VALUES (?1, ?2) RETURNING b, a, rowid",
         json::array({0.1, "new"})},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      auto written = sql_exec(*db, c.sql, c.params);
      ASSERT_TRUE(written) << written.error().to_string();
      // Makes sure the reply really carries prewritten text; otherwise the comparison would not
      // test the writer.
      ASSERT_TRUE(proto::prewritten_text(*written));
      const std::string line = proto::write_response(proto::response_ok(json(3), *written));
      json expected;
      if (c.sql.find("randomblob") != std::string::npos ||
          c.sql.find("RETURNING") != std::string::npos) {
        // Rows that cannot be read twice alike: the written text parsed into a value and
        // dumped again must give the same bytes.
        expected = json::parse(*proto::prewritten_text(*written));
      } else {
        expected = value_built_result(db->get(), c.sql, c.params);
      }
      EXPECT_EQ(line, proto::write_response(proto::response_ok(json(3), expected)));
      // Two empty lines would also compare equal.
      EXPECT_FALSE(line.empty());
    }
  }

  wendro::testing::TempDir tmp;
  std::optional<AppDb> db;
};

TEST_F(QueryResultTextTest, SameBytesAsTheValueBuiltReply) { expect_same_bytes(); }

TEST_F(QueryResultTextTest, SameBytesUnderACommaDecimalLocale) {
  // Lives until the end of the test, so all the cases below run under it.
  CommaDecimalLocale comma;
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%.1f", 0.5);
  // On a machine without any de_DE locale only the C++ streams use the comma, and the cases still
  // run with that.
  if (comma.c_library()) {
    ASSERT_STREQ(buffer, "0,5");
  }
  expect_same_bytes();
}

TEST_F(QueryResultTextTest, ResultTextCap) {
  // 96 rows of x: 95 of them 1 MiB with their comma, the last one `last` bytes of row JSON, so
  // that 1048568 gives exactly 96 MiB of rows.
  const std::string sql =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 96) "
      "SELECT substr(replace(hex(zeroblob(1048576)), '0', 'x'), 1, "
      "CASE WHEN i < 96 THEN 1048567 ELSE ?1 END) AS t FROM n";
  // Each row adds 8 bytes around its text, `{"t":"` and `"}`. The first 95 take 1048567 + 8 + 1
  // for the comma = 1048576 bytes, and the last takes 1048568 + 8 = 1048576 with no comma after
  // it.
  auto exact = sql_exec(*db, sql, json::array({1048568}));
  ASSERT_TRUE(exact) << exact.error().to_string();
  const auto text = proto::prewritten_text(*exact);
  ASSERT_TRUE(text);
  // The limit applies to the rows alone; the header and the closing brackets come on top of it.
  EXPECT_EQ(text->size(), std::string_view("{\"changes\":0,\"rows\":[]}").size() + kMaxResultBytes);
  EXPECT_EQ(text->substr(text->size() - 8), "xxxx\"}]}");

  // One more x passes the limit, which itself is still allowed.
  auto over = sql_exec(*db, sql, json::array({1048569}));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(),
            "query result too large (" + proto::limits::megabytes(kMaxResultBytes) + " max)");
}

}  // namespace
}  // namespace wendro::daemon::services
