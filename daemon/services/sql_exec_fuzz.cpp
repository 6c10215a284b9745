// App SQL is written by a model: any statement and parameters end in rows or an error, within
// the time limit, and nothing but the app's database appears in its folder.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "daemon/services/app_db.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wendro::daemon::services;
  namespace fs = std::filesystem;
  static const std::string dir = [] {
    std::string path = fs::temp_directory_path() / ("sql-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(path);
    return path;
  }();
  time_limits().statement_seconds = 1;
  std::string input(reinterpret_cast<const char*>(data), size);
  // The first line, when it is JSON, is the parameter list.
  std::string sql = input;
  nlohmann::json params = nlohmann::json::array();
  if (auto newline = input.find('\n'); newline != std::string::npos) {
    nlohmann::json parsed = nlohmann::json::parse(input.substr(0, newline), nullptr, false);
    if (parsed.is_array()) {
      params = parsed;
      sql = input.substr(newline + 1);
    }
  }
  {
    auto db = open_app_db(dir);
    if (!db) std::abort();
    (void)sql_exec(*db, sql, params);
  }
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename();
    if (!name.starts_with("app.sqlite")) std::abort();
  }
  return 0;
}
