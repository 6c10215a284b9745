#include "daemon/services/app_db_authorizer.hpp"

#include <array>
#include <string_view>

#include <sqlite3.h>

#include "daemon/services/app_db.hpp"

namespace wendro::daemon::services {
namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}

constexpr std::array<std::string_view, 15> kAllowedPragmas = {
    "table_info",      "table_xinfo", "index_list",      "index_info",   "foreign_keys",
    "foreign_key_list", "integrity_check", "quick_check", "user_version", "data_version",
    "page_count",      "freelist_count", "page_size",     "journal_mode", "synchronous"};

int decide(const DbPolicy& policy, int action, const char* arg1, const char* arg2) {
  switch (action) {
    case SQLITE_ATTACH:
      // VACUUM copies the database through a temporary one that it attaches under the empty
      // file name; nothing an app names gets in that way.
      if (policy.vacuum && arg1 && *arg1 == '\0') return SQLITE_OK;
      return SQLITE_DENY;
    case SQLITE_DETACH:
      return SQLITE_DENY;
    case SQLITE_FUNCTION:
      if (!arg2) return SQLITE_DENY;
      // fts3_tokenizer hands out and takes raw pointers.
      if (equals_ignoring_case(arg2, "load_extension") ||
          equals_ignoring_case(arg2, "fts3_tokenizer")) {
        return SQLITE_DENY;
      }
      return SQLITE_OK;
    // SQLite passes the schema prefix apart from the name, so main.user_version arrives as
    // user_version.
    case SQLITE_PRAGMA:
      if (!arg1) return SQLITE_DENY;
      for (std::string_view name : kAllowedPragmas) {
        if (equals_ignoring_case(arg1, name)) return SQLITE_OK;
      }
      return SQLITE_DENY;
    case SQLITE_TRANSACTION:
      return policy.deny_transactions ? SQLITE_DENY : SQLITE_OK;
    default:
      return SQLITE_OK;
  }
}

}  // namespace

int app_db_authorizer(void* context, int action, const char* arg1, const char* arg2,
                      const char*, const char*) noexcept {
  if (!context) return SQLITE_DENY;
  try {
    return decide(*static_cast<const DbPolicy*>(context), action, arg1, arg2);
  } catch (...) {
    // An exception must not unwind through SQLite's C frames.
    return SQLITE_DENY;
  }
}

int app_db_progress(void* context) noexcept {
  auto* policy = static_cast<DbPolicy*>(context);
  if (!policy) return 0;
  if (std::chrono::steady_clock::now() < policy->deadline) return 0;
  // Non-zero interrupts the statement; the flag tells the caller that the deadline did it.
  policy->timed_out = true;
  return 1;
}

}  // namespace wendro::daemon::services
