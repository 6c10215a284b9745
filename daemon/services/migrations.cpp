/*
 * Brings an app's database up to date with the SQL files in its package. list_migrations finds and
 * sorts the files, and run_migrations applies those above the recorded level, one transaction per
 * file. If a file fails, the run stops; files committed before it stay applied, so a later run
 * continues after them. The clock is restarted before the steps, because a migration gets a
 * different time limit from the runner's own statements.
 */
#include "daemon/services/migrations.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <system_error>
#include <tuple>

#include <sqlite3.h>

#include "base/file_io.hpp"
#include "proto/unicode.hpp"
#include "daemon/services/copy_dir.hpp"
#include "daemon/services/migration_name.hpp"

namespace wendro::daemon::services {
namespace {

namespace fs = std::filesystem;

struct StmtCloser {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtCloser>;

// For the runner's own fixed statements; the text of a migration goes through exec_batch instead.
base::Status exec(const AppDb& db, const char* sql) {
  if (sqlite3_exec(db.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return base::Error(db.last_error());
  }
  return {};
}

base::Result<std::int64_t> migration_level(const AppDb& db) {
  sqlite3_stmt* raw = nullptr;
  // MAX over an empty table is NULL, which COALESCE turns into level 0.
  if (sqlite3_prepare_v2(db.get(), "SELECT COALESCE(MAX(version), 0) FROM _wendro_migrations",
                         -1, &raw, nullptr) != SQLITE_OK) {
    return base::Error(db.last_error());
  }
  // Takes ownership at once, so the statement is finalized on the error return as well.
  Stmt stmt(raw);
  if (sqlite3_step(stmt.get()) != SQLITE_ROW) return base::Error(db.last_error());
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt.get(), 0));
}

base::Status record_migration(const AppDb& db, const Migration& migration) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db.get(),
                         "INSERT INTO _wendro_migrations (version, name, applied_at) "
                         "VALUES (?1, ?2, ?3)",
                         -1, &raw, nullptr) != SQLITE_OK) {
    return base::Error(db.last_error());
  }
  Stmt stmt(raw);
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A system clock set before 1970 is stored as 0, not as a negative time.
  std::int64_t now = std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
  sqlite3_bind_int64(stmt.get(), 1, migration.version);
  sqlite3_bind_text64(stmt.get(), 2, migration.name.data(), migration.name.size(),
                      SQLITE_TRANSIENT, SQLITE_UTF8);
  sqlite3_bind_int64(stmt.get(), 3, now);
  if (sqlite3_step(stmt.get()) != SQLITE_DONE) return base::Error(db.last_error());
  return {};
}

// The caller must have begun the transaction. On success it is committed here; on failure it is
// left for run_migrations to roll back.
base::Status apply_in_transaction(const AppDb& db, const Migration& migration,
                                  const std::string& sql) {
  {
    // The file runs inside the runner's transaction: a COMMIT or ROLLBACK of its own would end
    // it early and leave a half-applied, unrecorded migration behind.
    db.policy().deny_transactions = true;
    db.start_clock(time_limits().migration_seconds);
    auto applied = exec_batch(db, sql);
    // Lifted before the result is looked at, so that the runner's own COMMIT or ROLLBACK is
    // allowed on both paths.
    db.policy().deny_transactions = false;
    if (!applied) return std::move(applied).context("migration " + migration.name);
  }
  db.start_clock(time_limits().statement_seconds);
  // The record goes into the same transaction as the file's changes, so both are kept or neither
  // is.
  WENDRO_TRY(record_migration(db, migration));
  return exec(db, "COMMIT");
}

}  // namespace

std::vector<Migration> list_migrations(const std::string& package_dir) {
  std::vector<Migration> migrations;
  std::string folder = package_dir + "/migrations";
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A package without a migrations folder has no migrations; this is not an error.
  if (ec) return migrations;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (auto migration = migration_from_file_name(it->path().filename().native(), folder)) {
      migrations.push_back(std::move(*migration));
    }
  }
  // Versions compare as numbers, so "10_b.sql" comes after "9_a.sql"; the name decides between
  // equal versions.
  std::sort(migrations.begin(), migrations.end(), [](const Migration& a, const Migration& b) {
    return std::tie(a.version, a.name, a.path) < std::tie(b.version, b.name, b.path);
  });
  return migrations;
}

base::Result<int> run_migrations(const AppDb& db, const std::string& package_dir) {
  std::vector<Migration> migrations = list_migrations(package_dir);
  if (migrations.empty()) return 0;
  db.start_clock(time_limits().statement_seconds);
  WENDRO_TRY_ASSIGN(std::int64_t level, migration_level(db));
  int applied = 0;
  for (const Migration& migration : migrations) {
    // The level is read once, before the loop. At level 3 a newly added version 2 is skipped, and
    // with nothing recorded, versions of 0 or below are skipped too.
    if (migration.version <= level) continue;
    WENDRO_TRY_ASSIGN(std::string sql, base::read_file(migration.path));
    if (!proto::is_valid_utf8(sql)) {
      return base::Error("stream did not contain valid UTF-8").context("reading " + migration.path);
    }
    db.start_clock(time_limits().statement_seconds);
    WENDRO_TRY(exec(db, "BEGIN DEFERRED"));
    auto done = apply_in_transaction(db, migration, sql);
    if (!done) {
      // SQLite ends the transaction by itself on some errors. Autocommit is 0 just while one is
      // still open, and a ROLLBACK without one would fail.
      if (sqlite3_get_autocommit(db.get()) == 0) {
        // The failed migration may have used up its time, so the rollback gets a new limit.
        db.start_clock(time_limits().statement_seconds);
        (void)exec(db, "ROLLBACK");
      }
      return std::move(done).error();
    }
    ++applied;
  }
  return applied;
}

base::Result<int> migrate_data_dir(const std::string& data_dir, const std::string& package_dir) {
  WENDRO_TRY_ASSIGN(AppDb db, open_app_db(data_dir));
  return run_migrations(db, package_dir);
}

base::Status copy_and_migrate_data(const std::string& source, const std::string& destination,
                                   const std::string& package_dir) {
  // The copy comes first, so the migrations change the database in the destination and not the one
  // in the source.
  WENDRO_TRY(copy_dir_recursive(source, destination));
  WENDRO_TRY_ASSIGN(AppDb db, open_app_db(destination));
  WENDRO_TRY(run_migrations(db, package_dir));
  return {};
}

}  // namespace wendro::daemon::services
