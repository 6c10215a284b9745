#pragma once

// An app's database, app.sqlite in its data folder: the key-value store, the applied
// migrations and the app's own tables, reached through an authorizer that keeps SQL written by
// the app inside this one file.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "proto/client_limits.hpp"

struct sqlite3;

namespace wendro::daemon::services {

/// What the authorizer and the progress handler of one connection consult. Lives beside the
/// connection at a fixed address, since SQLite holds a pointer to it.
struct DbPolicy {
  /// Set while a migration file's statements are prepared: its own BEGIN, COMMIT or ROLLBACK
  /// would end the runner's transaction.
  bool deny_transactions = false;
  /// Set only while a VACUUM statement steps: it attaches its temporary copy as "".
  bool vacuum = false;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  int limit_seconds = 0;
  bool timed_out = false;
};

/// An open app database; closed when dropped.
class AppDb {
 public:
  AppDb(sqlite3* db, std::unique_ptr<DbPolicy> policy);
  ~AppDb();
  AppDb(AppDb&& other) noexcept;
  AppDb& operator=(AppDb&&) = delete;
  AppDb(const AppDb&) = delete;

  sqlite3* get() const { return db_; }
  DbPolicy& policy() const { return *policy_; }

  /// Starts the clock of one statement, batch or migration file: SQLite stops it once it runs
  /// longer than `seconds`.
  void start_clock(int seconds) const;
  /// SQLite's last error on this connection, or "query ran longer than {n} s" when the clock
  /// stopped it.
  std::string last_error() const;
  /// Whether the last failure on this connection was the machine's, not the statement's: the
  /// disk full, an I/O error, the file unopenable, memory short.
  bool storage_failed() const;

 private:
  sqlite3* db_;
  std::unique_ptr<DbPolicy> policy_;
};

/// How long one statement or batch of an app may run, and one migration file. Tests shorten
/// them.
struct TimeLimits {
  int statement_seconds = 30;
  int migration_seconds = 120;
};
TimeLimits& time_limits();

/// Opens (creating) app.sqlite in `dir`, creating the folder and the system tables.
base::Result<AppDb> open_app_db(const std::string& dir);

/// The stored value of `key`, or null (also for text that is not JSON).
base::Result<nlohmann::json> kv_get(const AppDb& db, const std::string& key);
base::Status kv_set(const AppDb& db, const std::string& key, const nlohmann::json& value);
/// Keys that begin with `prefix` (in characters), in binary order.
base::Result<std::vector<std::string>> kv_keys(const AppDb& db, const std::string& prefix);
/// True when a row was removed.
base::Result<bool> kv_delete(const AppDb& db, const std::string& key);

/// Runs one statement with positional parameters: {"rows": [...], "changes": n}. The result of
/// a statement with result columns comes as its prewritten text (`proto::prewritten_json`).
base::Result<nlohmann::json> sql_exec(const AppDb& db, const std::string& sql,
                                      const nlohmann::json& params);

/// Runs a batch of statements (migrations) under the clock already started.
base::Status exec_batch(const AppDb& db, const std::string& sql);

/// A stored value's key and value limits.
inline constexpr std::size_t kMaxKeyBytes = 512;
inline constexpr std::size_t kMaxValueBytes = proto::limits::kMaxValueBytes;
inline constexpr std::size_t kMaxRows = 100000;
/// The JSON text a query's rows may take: a reply line must stay under the connections' cap.
inline constexpr std::size_t kMaxResultBytes = proto::limits::kMaxResultBytes;

}  // namespace wendro::daemon::services
