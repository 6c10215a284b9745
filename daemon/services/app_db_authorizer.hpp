#pragma once

// The authorizer of every app-database connection: SQL that an app wrote may use its own
// database file, and nothing outside it.

namespace wendro::daemon::services {

/// SQLite's authorizer callback; `context` is the connection's `DbPolicy`.
int app_db_authorizer(void* context, int action, const char* arg1, const char* arg2,
                      const char* db_name, const char* trigger) noexcept;

/// SQLite's progress callback; stops the statement once the policy's deadline has passed.
int app_db_progress(void* context) noexcept;

}  // namespace wendro::daemon::services
