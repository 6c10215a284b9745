/*
 * Runs timedatectl as a child process to read and change the system's time zone. Listing and
 * setting both go through zone_lines, so set_timezone accepts names from the same source that
 * list_timezones reports. The list is fetched anew on each call and nothing is kept between calls.
 */
#include "daemon/services/timezones.hpp"

#include "base/child_process.hpp"
#include "base/log.hpp"
#include "proto/unicode.hpp"

namespace wendro::daemon::services {
namespace {

std::string trim(std::string_view text) {
  auto white = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && white(text.front())) text.remove_prefix(1);
  while (!text.empty() && white(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// Splits at line feeds without adding an empty line after the last one: "A\nB\n" gives A and B.
std::vector<std::string> zone_lines() {
  std::string text = run_timedatectl({"list-timezones"});
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (end != std::string::npos && line.ends_with('\r')) line.pop_back();
    lines.push_back(std::move(line));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace

std::string run_timedatectl(const std::vector<std::string>& args) {
  base::ChildSpec spec;
  spec.argv = {"timedatectl"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.in = base::Stdio::kNull;
  spec.out = base::Stdio::kPipe;
  spec.err = base::Stdio::kNull;
  auto run = base::run_captured(std::move(spec));
  // The exit status isn't looked at; a run that failed gives whatever it printed.
  if (!run) return "";
  return proto::utf8_lossy(run->out);
}

nlohmann::json list_timezones() {
  std::string current = trim(run_timedatectl({"show", "-p", "Timezone", "--value"}));
  return nlohmann::json{{"current", current}, {"zones", zone_lines()}};
}

proto::RpcResult set_timezone(const std::string& tz) {
  bool known = false;
  // When timedatectl can't start, the list is empty and the zone is refused as unknown.
  for (const std::string& zone : zone_lines()) known = known || zone == tz;
  if (!known) return proto::rpc_error(proto::kInvalidParams, "unknown time zone " + tz);
  base::ChildSpec spec;
  spec.argv = {"timedatectl", "set-timezone", tz};
  spec.in = base::Stdio::kNull;
  spec.out = base::Stdio::kPipe;
  spec.err = base::Stdio::kPipe;
  auto run = base::run_captured(std::move(spec));
  if (!run) return proto::rpc_error(proto::kInternalError, run.error().to_string());
  // Failing to start is an internal error; a run that ends in failure is reported as not
  // permitted, with the program's own error text.
  if (!run->status.success()) {
    return proto::rpc_error(proto::kNotPermitted,
                            "couldn't set the time zone: " + trim(proto::utf8_lossy(run->err)));
  }
  base::log_line("time zone set to " + tz);
  return nlohmann::json{{"current", tz}};
}

}  // namespace wendro::daemon::services
