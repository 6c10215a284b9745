/*
 * Looks through an app's data folder and describes what it finds as lines of text joined by line
 * feeds. storage_summary asks the database for keys and tables, counts the rows of the tables it
 * will show, then counts the entries of two folders. The helpers turn their failures into plain
 * values (an empty list, -1, 0), so a part that cannot be read doesn't stop the lines after it.
 */
#include "daemon/services/storage_summary.hpp"

#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "daemon/services/app_db.hpp"

namespace wendro::daemon::services {
namespace {

namespace fs = std::filesystem;

struct StmtCloser {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtCloser>;

// Both limits cut what is listed; the key line still counts the rest, the table line just ends.
constexpr std::size_t kListedKeys = 40;
constexpr std::size_t kListedTables = 30;

std::string keys_line(const std::vector<std::string>& keys) {
  std::string list;
  for (std::size_t i = 0; i < keys.size() && i < kListedKeys; ++i) {
    if (i > 0) list += ", ";
    // Dumping as JSON quotes and escapes the key, so a line feed in it can't break the line; the
    // replace handler is needed because dump throws on invalid UTF-8 by default.
    list += nlohmann::json(keys[i]).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  if (keys.empty()) list = "none";
  std::string line = "wendro.storage keys (" + std::to_string(keys.size()) + "): " + list;
  if (keys.size() > kListedKeys) line += " and " + std::to_string(keys.size() - kListedKeys) + " more";
  return line;
}

std::vector<std::string> app_tables(const AppDb& db) {
  std::vector<std::string> names;
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db.get(),
                         "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                         "'_wendro_%' AND name NOT LIKE 'sqlite_%' ORDER BY name",
                         -1, &raw, nullptr) != SQLITE_OK) {
    return {};
  }
  Stmt stmt(raw);
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
    names.emplace_back(text ? text : "");
  }
  // A step that fails midway drops the names already read: the list is whole or empty.
  if (rc != SQLITE_DONE) return {};
  return names;
}

long long row_count(const AppDb& db, const std::string& table) {
  std::string quoted = "\"";
  // A quote inside the name is doubled, so odd"name becomes "odd""name" and stays one identifier.
  for (char c : table) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  quoted += '"';
  std::string sql = "SELECT COUNT(*) FROM " + quoted;
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) return -1;
  Stmt stmt(raw);
  if (sqlite3_step(stmt.get()) != SQLITE_ROW) return -1;
  return sqlite3_column_int64(stmt.get(), 0);
}

std::size_t entry_count(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  std::size_t count = 0;
  // After a failed increment the iterator equals the end, so the loop stops with the count so far;
  // a subfolder counts as one entry and isn't entered.
  for (; it != fs::directory_iterator(); it.increment(ec)) ++count;
  return count;
}

}  // namespace

std::string storage_summary(const std::string& data_dir) {
  std::vector<std::string> lines;
  std::error_code ec;
  // Opening would create the database, and a summary must not add one to a folder that has none.
  if (fs::exists(fs::path(data_dir) / "app.sqlite", ec)) {
    if (auto db = open_app_db(data_dir)) {
      if (auto keys = kv_keys(*db, "")) lines.push_back(keys_line(*keys));
      std::vector<std::string> tables = app_tables(*db);
      std::string list;
      for (std::size_t i = 0; i < tables.size() && i < kListedTables; ++i) {
        if (i > 0) list += ", ";
        list += tables[i] + " (" + std::to_string(row_count(*db, tables[i])) + " rows)";
      }
      lines.push_back("SQL tables: " + (tables.empty() ? std::string("none") : list));
    }
  }
  lines.push_back("Private files: " + std::to_string(entry_count(fs::path(data_dir) / "files")) +
                  " in files/");
  if (entry_count(fs::path(data_dir) / "webkit/localstorage") > 0) {
    lines.push_back(
        "Old localStorage data exists (from before the SDK): migrate it into wendro.storage "
        "once, then stop using localStorage.");
  }
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += "\n";
    text += lines[i];
  }
  return text;
}

}  // namespace wendro::daemon::services
