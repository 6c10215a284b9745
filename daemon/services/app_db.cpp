/*
 * Opens an app's SQLite file and runs key-value calls and the app's own SQL on it. open_app_db
 * sets up the connection once; its authorizer and progress handler share the DbPolicy that AppDb
 * owns. The key-value functions and sql_exec then start the clock, prepare, bind and step. A
 * failure becomes text through last_error, which reads the connection's latest state and so has to
 * come before another call on it. exec_batch leaves the clock to its caller.
 */
#include "daemon/services/app_db.hpp"

#include <filesystem>
#include <limits>
#include <system_error>

#include <sqlite3.h>

#include "daemon/services/app_db_authorizer.hpp"
#include "daemon/services/query_result_text.hpp"
#include "proto/jsonrpc.hpp"
#include "proto/unicode.hpp"

namespace wendro::daemon::services {
namespace {

using nlohmann::json;

// Finalizes on each early return too; sqlite3_close_v2 keeps a connection alive until its last
// statement is finalized.
struct StmtCloser {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtCloser>;

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS _wendro_kv (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS _wendro_migrations (version INTEGER PRIMARY KEY, "
    "name TEXT NOT NULL, applied_at INTEGER NOT NULL);";

base::Error db_error(const AppDb& db) { return base::Error(db.last_error()); }

base::Result<Stmt> prepare(const AppDb& db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  Stmt stmt(raw);
  if (rc != SQLITE_OK) return db_error(db);
  return stmt;
}

// SQLITE_TRANSIENT makes SQLite copy the text, so `text` may be gone before the step, as the
// temporary from dump() in bind_json is.
void bind_text(sqlite3_stmt* stmt, int index, std::string_view text) {
  sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

/// Steps a statement to its end; the rows, if any, are dropped.
base::Status run_to_end(const AppDb& db, sqlite3_stmt* stmt) {
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) return db_error(db);
  return {};
}

// The text is fetched before its size: sqlite3_column_text may convert the value, and the size
// then counts the converted bytes. Going by size keeps embedded NULs; an SQL NULL gives "".
std::string column_text(sqlite3_stmt* stmt, int column) {
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  int size = sqlite3_column_bytes(stmt, column);
  return bytes ? std::string(bytes, static_cast<std::size_t>(size)) : std::string();
}

void bind_json(sqlite3_stmt* stmt, int index, const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      sqlite3_bind_null(stmt, index);
      break;
    case json::value_t::boolean:
      sqlite3_bind_int64(stmt, index, value.get<bool>() ? 1 : 0);
      break;
    case json::value_t::number_integer:
      sqlite3_bind_int64(stmt, index, value.get<std::int64_t>());
      break;
    case json::value_t::number_unsigned: {
      auto number = value.get<std::uint64_t>();
      // SQLite integers are signed 64-bit: 9223372036854775807 still binds as an integer, while
      // 9223372036854775809 becomes the double 9223372036854775808.
      if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        sqlite3_bind_int64(stmt, index, static_cast<std::int64_t>(number));
      } else {
        sqlite3_bind_double(stmt, index, static_cast<double>(number));
      }
      break;
    }
    case json::value_t::number_float:
      sqlite3_bind_double(stmt, index, value.get<double>());
      break;
    case json::value_t::string:
      bind_text(stmt, index, value.get_ref<const std::string&>());
      break;
    default:
      // Arrays and objects bind as their JSON text; with `replace`, bytes that are not UTF-8
      // become U+FFFD instead of making dump throw.
      bind_text(stmt, index, value.dump(-1, ' ', false, json::error_handler_t::replace));
      break;
  }
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

/// Whether the statement's first word, after white space and comments, is VACUUM.
bool starts_with_vacuum(std::string_view sql) {
  std::size_t i = 0;
  while (i < sql.size()) {
    char c = sql[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
    } else if (sql.substr(i, 2) == "--") {
      std::size_t end = sql.find('\n', i);
      i = end == std::string_view::npos ? sql.size() : end + 1;
    } else if (sql.substr(i, 2) == "/*") {
      std::size_t end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? sql.size() : end + 2;
    } else {
      break;
    }
  }
  if (sql.size() - i < 6) return false;
  std::string word;
  for (char c : sql.substr(i, 6)) word += lower(c);
  if (word != "vacuum") return false;
  if (sql.size() - i == 6) return true;
  char next = sql[i + 6];
  // The word has to end here: "VACUUM;" matches, "vacuum_log" does not. Bytes from 0x80 up count
  // as part of a word, as they do in SQLite identifiers.
  return !((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') ||
           (next >= '0' && next <= '9') || next == '_' || static_cast<unsigned char>(next) >= 0x80);
}

/// VACUUM attaches its temporary copy: for the one statement being stepped, one attached
/// database is allowed, and the allowance ends with the step whatever it returns.
class VacuumAllowance {
 public:
  // Opens both gates together, the policy's flag and the attach limit that open_app_db leaves at
  // 0; the destructor closes both.
  VacuumAllowance(const AppDb& db, bool active) : db_(db), active_(active) {
    if (!active_) return;
    db_.policy().vacuum = true;
    sqlite3_limit(db_.get(), SQLITE_LIMIT_ATTACHED, 1);
  }
  ~VacuumAllowance() {
    if (!active_) return;
    sqlite3_limit(db_.get(), SQLITE_LIMIT_ATTACHED, 0);
    db_.policy().vacuum = false;
  }
  VacuumAllowance(const VacuumAllowance&) = delete;
  VacuumAllowance& operator=(const VacuumAllowance&) = delete;

 private:
  const AppDb& db_;
  bool active_;
};

}  // namespace

TimeLimits& time_limits() {
  static TimeLimits limits;
  return limits;
}

AppDb::AppDb(sqlite3* db, std::unique_ptr<DbPolicy> policy)
    : db_(db), policy_(std::move(policy)) {}

// A moved-from AppDb holds null and closes nothing. The close runs before policy_ is destroyed, as
// members go after the body, so SQLite's pointer to the policy outlasts the call.
AppDb::~AppDb() {
  if (db_) sqlite3_close_v2(db_);
}

// The policy moves as a pointer, so DbPolicy keeps the address SQLite was given. Clearing
// other.db_ prevents a second close.
AppDb::AppDb(AppDb&& other) noexcept : db_(other.db_), policy_(std::move(other.policy_)) {
  other.db_ = nullptr;
}

// Sets one deadline for all that runs next, not a fresh one for each step. Clearing timed_out
// keeps an earlier time-out from explaining a later interrupt.
void AppDb::start_clock(int seconds) const {
  policy_->limit_seconds = seconds;
  policy_->timed_out = false;
  policy_->deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
}

std::string AppDb::last_error() const {
  // Both tests are needed: timed_out stays set until the next start_clock, though the latest error
  // may be a different one.
  if (policy_->timed_out && sqlite3_errcode(db_) == SQLITE_INTERRUPT) {
    return "query ran longer than " + std::to_string(policy_->limit_seconds) + " s";
  }
  return sqlite3_errmsg(db_);
}

bool AppDb::storage_failed() const {
  // The low byte is the primary code, so extended codes count too: SQLITE_IOERR_READ is 266, and
  // 266 & 0xff is 10, SQLITE_IOERR.
  switch (sqlite3_errcode(db_) & 0xff) {
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_NOMEM:
      return true;
    default:
      return false;
  }
}

base::Result<AppDb> open_app_db(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return base::Error(ec.message()).context("creating " + dir);

  std::string path = dir + "/app.sqlite";
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(
      path.c_str(), &raw,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  // Takes the handle before rc is looked at: SQLite usually hands one back even when opening
  // fails, and it must still be closed. It is null when there was no memory for it, hence
  // sqlite3_errstr below.
  AppDb db(raw, std::make_unique<DbPolicy>());
  if (rc != SQLITE_OK) {
    std::string message = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    return base::Error(message);
  }
  sqlite3_busy_timeout(raw, 5000);
  // The defaults apps are written against: foreign keys enforced, triggers that fire triggers,
  // and no extension loading through the C interface either.
  sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_FKEY, 1, nullptr);
  if (sqlite3_exec(raw, "PRAGMA recursive_triggers = ON;", nullptr, nullptr, nullptr) !=
      SQLITE_OK) {
    return db_error(db);
  }
  if (sqlite3_exec(raw, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) return db_error(db);
  sqlite3_limit(raw, SQLITE_LIMIT_ATTACHED, 0);
  sqlite3_set_authorizer(raw, app_db_authorizer, &db.policy());
  // Checked every thousand virtual-machine steps: often enough to stop a runaway recursive
  // query promptly, rarely enough to cost nothing measurable.
  sqlite3_progress_handler(raw, 1000, app_db_progress, &db.policy());
  return db;
}

base::Result<json> kv_get(const AppDb& db, const std::string& key) {
  db.start_clock(time_limits().statement_seconds);
  WENDRO_TRY_ASSIGN(Stmt stmt, prepare(db, "SELECT value FROM _wendro_kv WHERE key = ?1"));
  bind_text(stmt.get(), 1, key);
  int rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_DONE) return json(nullptr);
  if (rc != SQLITE_ROW) return db_error(db);
  // TEXT affinity turns numbers into text but leaves a blob a blob, so the column's type can still
  // differ.
  if (sqlite3_column_type(stmt.get(), 0) != SQLITE_TEXT) return json(nullptr);
  json value = json::parse(column_text(stmt.get(), 0), nullptr, false);
  if (value.is_discarded()) return json(nullptr);
  return value;
}

base::Status kv_set(const AppDb& db, const std::string& key, const json& value) {
  if (key.empty() || key.size() > kMaxKeyBytes) {
    return base::Error("keys must be 1-512 characters");
  }
  std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  if (text.size() > kMaxValueBytes) return base::Error("value too large (" + proto::limits::megabytes(kMaxValueBytes) + " max)");
  db.start_clock(time_limits().statement_seconds);
  WENDRO_TRY_ASSIGN(Stmt stmt, prepare(db,
                                       "INSERT INTO _wendro_kv (key, value) VALUES (?1, ?2) "
                                       "ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
  bind_text(stmt.get(), 1, key);
  bind_text(stmt.get(), 2, text);
  return run_to_end(db, stmt.get());
}

base::Result<std::vector<std::string>> kv_keys(const AppDb& db, const std::string& prefix) {
  db.start_clock(time_limits().statement_seconds);
  // Compares with substr, not LIKE, so "%" and "_" in the prefix are plain characters and case
  // counts. An empty prefix compares "" with "" and matches each key.
  WENDRO_TRY_ASSIGN(
      Stmt stmt,
      prepare(db,
              "SELECT key FROM _wendro_kv WHERE substr(key, 1, length(?1)) = ?1 ORDER BY key"));
  bind_text(stmt.get(), 1, prefix);
  std::vector<std::string> keys;
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    keys.push_back(proto::utf8_lossy(column_text(stmt.get(), 0)));
  }
  if (rc != SQLITE_DONE) return db_error(db);
  return keys;
}

base::Result<bool> kv_delete(const AppDb& db, const std::string& key) {
  db.start_clock(time_limits().statement_seconds);
  WENDRO_TRY_ASSIGN(Stmt stmt, prepare(db, "DELETE FROM _wendro_kv WHERE key = ?1"));
  bind_text(stmt.get(), 1, key);
  WENDRO_TRY(run_to_end(db, stmt.get()));
  // Read only once the statement has finished; the key is the primary key, so the count is 0 or 1.
  return sqlite3_changes64(db.get()) != 0;
}

base::Result<json> sql_exec(const AppDb& db, const std::string& sql, const json& params) {
  // The test looks at the text alone, so both words anywhere are enough: INSERT INTO t VALUES
  // ('Vacuum') is refused too.
  std::string folded = sql;
  for (char& c : folded) c = lower(c);
  if (folded.find("vacuum") != std::string::npos && folded.find("into") != std::string::npos) {
    return base::Error("VACUUM INTO is not allowed");
  }

  db.start_clock(time_limits().statement_seconds);
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(db.get(), sql.c_str(), static_cast<int>(sql.size()), &raw, &tail) !=
      SQLITE_OK) {
    return db_error(db);
  }
  Stmt stmt(raw);
  if (!stmt) return base::Error("SQL is empty or comment only");
  // What follows the first statement may be white space, comments or empty statements only.
  const char* end = sql.c_str() + sql.size();
  // Each turn compiles the next piece without running it: in "SELECT 1; -- x" the rest gives a
  // null statement and passes, while "SELECT 1; SELECT 2" is refused before the first has run.
  while (tail && tail < end) {
    sqlite3_stmt* next_raw = nullptr;
    const char* next_tail = nullptr;
    int rc = sqlite3_prepare_v2(db.get(), tail, static_cast<int>(end - tail), &next_raw,
                                &next_tail);
    Stmt next(next_raw);
    if (rc != SQLITE_OK) return db_error(db);
    if (next) return base::Error("Multiple statements provided");
    if (next_tail == tail) break;
    tail = next_tail;
  }

  std::vector<json> values;
  // Anything but an array counts as no parameters, so null suits a statement that takes none.
  if (params.is_array()) values.assign(params.begin(), params.end());
  int needed = sqlite3_bind_parameter_count(stmt.get());
  if (static_cast<int>(values.size()) != needed) {
    // A surplus is reported as one more than needed, however many came: 5 values for 2 parameters
    // give "Got 3, needed 2".
    std::size_t got = values.size() < static_cast<std::size_t>(needed)
                          ? values.size()
                          : static_cast<std::size_t>(needed) + 1;
    return base::Error("Wrong number of parameters passed to query. Got " + std::to_string(got) +
                       ", needed " + std::to_string(needed));
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    bind_json(stmt.get(), static_cast<int>(i) + 1, values[i]);
  }

  // Begins after the last prepare, so the allowance covers the stepping alone, and a return from
  // either branch below ends it.
  VacuumAllowance vacuum(db, starts_with_vacuum(sql));
  int columns = sqlite3_column_count(stmt.get());
  // A statement that writes also comes this way when it has result columns, as INSERT ...
  // RETURNING does.
  if (columns > 0) {
    std::vector<std::string> names;
    for (int i = 0; i < columns; ++i) {
      const char* name = sqlite3_column_name(stmt.get(), i);
      names.push_back(proto::utf8_lossy(name ? name : ""));
    }
    QueryResultText text(names);
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      text.add_row(stmt.get());
      // Checked after the row is added: 100000 rows pass, and one more ends the query with an
      // error and none of its rows.
      if (text.rows() > kMaxRows) return base::Error("query returned too many rows (100000 max)");
      if (text.rows_bytes() > kMaxResultBytes) {
        return base::Error("query result too large (" +
                           proto::limits::megabytes(kMaxResultBytes) + " max)");
      }
    }
    if (rc != SQLITE_DONE) return db_error(db);
    return proto::prewritten_json(text.finish());
  }
  WENDRO_TRY(run_to_end(db, stmt.get()));
  return json{{"changes", sqlite3_changes64(db.get())}, {"rows", json::array()}};
}

// Stops at the first statement that fails; those before it keep their effect unless the caller
// holds a transaction to roll back. Without a new start_clock the previous deadline still counts.
base::Status exec_batch(const AppDb& db, const std::string& sql) {
  if (sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    return db_error(db);
  }
  return {};
}

}  // namespace wendro::daemon::services
