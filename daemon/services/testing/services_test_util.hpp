#pragma once

// Helpers of the app services' tests: a daemon state over fresh folders, a method's outcome as
// one line of text, and the sqlite3 program as an outside look at a database file.

#include <filesystem>
#include <string>

#include "base/child_process.hpp"
#include "daemon/core/state.hpp"
#include "daemon/registry/testing/registry_test_util.hpp"
#include "proto/jsonrpc.hpp"

namespace wendro::daemon::services::test {

/// A daemon state over the apps folder `user` and the stock folder `stock`, both made first,
/// keeping its data in `data`.
inline core::StatePtr state_over(const std::string& user, const std::string& stock,
                                 const std::string& data) {
  std::filesystem::create_directories(user);
  std::filesystem::create_directories(stock);
  return registry::test::make_state({user, stock}, user, data, "");
}

/// "ok " and the result, or the error's code and message: one line that a table of cases can
/// hold.
inline std::string outcome(const proto::RpcResult& result) {
  if (result) {
    if (auto text = proto::prewritten_text(result.value())) return "ok " + std::string(*text);
    return "ok " + result.value().dump();
  }
  return std::to_string(result.error().code) + " " + result.error().message;
}

/// The sqlite3 program's answer to one statement on the file (its output, then its errors), the
/// last line feeds dropped; "error: " and why when it cannot run.
inline std::string sqlite3_cli(const std::string& file, const std::string& sql) {
  base::ChildSpec spec;
  spec.argv = {"sqlite3", file, sql};
  spec.out = base::Stdio::kPipe;
  spec.err = base::Stdio::kPipe;
  auto run = base::run_captured(spec);
  if (!run) return "error: " + run.error().to_string();
  std::string out = run->out + run->err;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace wendro::daemon::services::test
