/*
 * Turns an edited work folder into a committed version. record_new_version reads the manifest,
 * settles the version number and id, appends to the intent log and commits last, so that one
 * commit holds both files. The two text builders produce the log entry and the commit message from
 * the same request lines. Errors come back as results; a manifest that can't be read or parsed
 * ends the work before anything is written.
 */
#include "daemon/jobs/version_stamp.hpp"

#include <algorithm>
#include <sstream>

#include <toml++/toml.h>

#include "daemon/jobs/package_paths.hpp"
#include "daemon/registry/app_repo.hpp"
#include "proto/manifest_helpers.hpp"

namespace wendro::daemon::jobs {
namespace {

constexpr std::size_t kMaxTextFile = 16 * 1024 * 1024;

}  // namespace

std::string intent_entry(const std::string& version, const std::string& request,
                         const std::string& summary, const std::vector<std::string>& recorded) {
  // "change: use x" gives the heading "change"; without a colon, find returns npos and the whole
  // request is the heading.
  std::string head = request.substr(0, request.find(':'));
  std::string out = "\n## " + version + " (" + head + ")\n";
  for (const std::string& line : recorded.empty() ? std::vector<std::string>{request} : recorded) {
    std::string shown = line;
    // Only the log entry swaps backticks for apostrophes; the commit message keeps the request as
    // written.
    std::replace(shown.begin(), shown.end(), '`', '\'');
    out += "Request: " + shown + "\n";
  }
  return out + "Result: " + summary + "\n";
}

std::string version_commit_message(const std::string& summary, const std::string& request,
                                   const std::vector<std::string>& recorded) {
  std::string out = summary + "\n\n";
  for (const std::string& line : recorded.empty() ? std::vector<std::string>{request} : recorded) {
    out += "Request: " + line + "\n";
  }
  return out;
}

base::Result<std::string> record_new_version(const std::string& work_folder,
                                             const std::string& app_id,
                                             const std::string& base_version,
                                             const std::vector<std::string>& used_versions,
                                             const std::string& summary,
                                             const std::string& request,
                                             const std::vector<std::string>& recorded_requests) {
  const std::string manifest_path = work_folder + "/manifest.toml";
  auto text = read_regular_file(manifest_path, kMaxTextFile);
  if (!text) return std::move(text).error().context("reading manifest.toml");
  toml::table table;
  // toml++ reports bad syntax by throwing; it is turned into an error result here, with its
  // position.
  try {
    table = toml::parse(*text);
  } catch (const toml::parse_error& e) {
    std::ostringstream message;
    message << e.description() << " at line " << e.source().begin.line << ", column "
            << e.source().begin.column;
    return base::Error(message.str()).context("parsing manifest.toml");
  }
  auto used = [&](const std::string& v) {
    return std::find(used_versions.begin(), used_versions.end(), v) != used_versions.end();
  };
  // A missing version, or one that isn't a string, counts as the base version and is therefore
  // bumped below.
  std::string version = table["version"].value<std::string>().value_or(base_version);
  bool changed = false;
  // A number the edit itself raised to an unused one is kept. Otherwise it is bumped until free:
  // 1.2 with 1.2 and 1.3 used becomes 1.4.
  if (version == base_version || used(version)) {
    version = proto::bump_version(version);
    while (used(version)) version = proto::bump_version(version);
    table.insert_or_assign("version", version);
    changed = true;
  }
  // A missing id compares unequal too, so it is filled in like a changed one.
  if (table["id"].value<std::string>() != app_id) {
    table.insert_or_assign("id", app_id);
    changed = true;
  }
  // Writing the parsed table back loses the file's comments and layout, so an already correct
  // manifest keeps its bytes.
  if (changed) {
    std::ostringstream out;
    out << table << "\n";
    WENDRO_TRY(write_beneath(work_folder, "manifest.toml", out.str()));
  }

  // An unreadable log starts afresh with this entry.
  auto existing = read_regular_file(work_folder + "/INTENT.md", kMaxTextFile);
  std::string intent = existing ? std::move(*existing) : std::string();
  // Ends an unfinished last line, so the new heading can't run on from it.
  if (!intent.empty() && intent.back() != '\n') intent += '\n';
  intent += intent_entry(version, request, summary, recorded_requests);
  WENDRO_TRY(write_beneath(work_folder, "INTENT.md", intent));

  auto commit = registry::commit_working_changes(work_folder, version_commit_message(summary, request, recorded_requests));
  if (!commit) return std::move(commit).error();
  return version;
}

}  // namespace wendro::daemon::jobs
