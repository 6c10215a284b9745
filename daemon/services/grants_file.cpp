/*
 * Turns the text of grants.json into a GrantsMap and back, and loads and saves it under a data
 * directory. Reading goes from load_grants_checked through parse_grants to read_entry and
 * read_set; one wrong value makes the whole file invalid, so no partly read map leaves the parser.
 * A failed load comes back as an empty map with a flag, which load_grants drops. Saving builds the
 * text with grants_text and hands it to the atomic writer.
 */
#include "daemon/services/grants_file.hpp"

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/file_io.hpp"
#include "base/log.hpp"

namespace wendro::daemon::services {
namespace {

using nlohmann::json;

std::string grants_path(const std::string& data_dir) { return data_dir + "/grants.json"; }

// nlohmann keeps the last of two equal keys without a word; the file's rules make a member
// named twice in one entry an error, so the parse watches keys as they pass.
struct DuplicateWatch {
  // One set of seen keys per object still open, innermost last. Two entries for the same app get
  // separate sets, so {"n": {"clipboard": true}, "n": {"clipboard": false}} is not a duplicate.
  std::vector<std::set<std::string>> open_objects;
  bool duplicate = false;

  bool on_event(int depth, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      // Root keys arrive at depth 1, an entry's members at depth 2. Arrays add depth too, so the
      // object count tells [{"a": 1}] (depth 2, one open object) from an entry.
      case json::parse_event_t::key:
        // Depth 2 is a member of one app's entry; app ids given twice are allowed.
        if (depth == 2 && open_objects.size() == 2 && parsed.is_string()) {
          if (!open_objects.back().insert(parsed.get<std::string>()).second) duplicate = true;
        }
        break;
      default:
        break;
    }
    // True keeps the value; false would make the parser drop it from the result.
    return true;
  }
};

// Repeated strings merge in the set. On false, `out` may already hold the items before the bad
// one, so the caller must discard it, as read_entry does.
bool read_set(const json& value, std::set<std::string>& out) {
  if (!value.is_array()) return false;
  for (const json& item : value) {
    if (!item.is_string()) return false;
    out.insert(item.get<std::string>());
  }
  return true;
}

std::optional<AppGrants> read_entry(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  AppGrants grants;
  for (auto it = entry.begin(); it != entry.end(); ++it) {
    const std::string& name = it.key();
    const json& value = it.value();
    if (name == "network" || name == "denied_network") {
      if (!read_set(value, name == "network" ? grants.network : grants.denied_network)) {
        return std::nullopt;
      }
    } else if (name == "clipboard" || name == "denied_clipboard") {
      if (!value.is_boolean()) return std::nullopt;
      (name == "clipboard" ? grants.clipboard : grants.denied_clipboard) = value.get<bool>();
    } else if (name == "denied_version") {
      // null is how grants_text writes "no version", so it leaves the optional empty; other
      // non-string types fail the entry.
      if (value.is_string()) {
        grants.denied_version = value.get<std::string>();
      } else if (!value.is_null()) {
        return std::nullopt;
      }
    }
  }
  return grants;
}

}  // namespace

std::optional<GrantsMap> parse_grants(std::string_view text) {
  DuplicateWatch watch;
  json root;
  try {
    root = json::parse(
        text.begin(), text.end(),
        [&watch](int depth, json::parse_event_t event, json& parsed) {
          return watch.on_event(depth, event, parsed);
        });
  } catch (const json::exception&) {
    return std::nullopt;
  }
  // The watch does not stop the parse, so its finding is tested here, when root holds just the
  // last of the equal keys.
  if (watch.duplicate || !root.is_object()) return std::nullopt;
  GrantsMap grants;
  for (auto it = root.begin(); it != root.end(); ++it) {
    auto entry = read_entry(it.value());
    if (!entry) return std::nullopt;
    grants[it.key()] = std::move(*entry);
  }
  return grants;
}

// The strings must be UTF-8, because dump throws on other bytes; maps from parse_grants meet this,
// since the parser rejects such text.
std::string grants_text(const GrantsMap& grants) {
  // ordered_json keeps insertion order; plain json would sort the members and put clipboard before
  // network.
  nlohmann::ordered_json root = nlohmann::ordered_json::object();
  for (const auto& [app_id, entry] : grants) {
    nlohmann::ordered_json value = nlohmann::ordered_json::object();
    value["network"] = entry.network;
    value["clipboard"] = entry.clipboard;
    value["denied_network"] = entry.denied_network;
    value["denied_clipboard"] = entry.denied_clipboard;
    value["denied_version"] =
        entry.denied_version ? nlohmann::ordered_json(*entry.denied_version) : nullptr;
    root[app_id] = std::move(value);
  }
  // Arrays of an empty set print as [] on one line either way.
  return root.dump(2);
}

LoadedGrants load_grants_checked(const std::string& data_dir) {
  std::string path = grants_path(data_dir);
  auto text = base::read_file(path);
  if (!text) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link named grants.json counts as present
    // and is reported unreadable, not missing.
    bool exists = std::filesystem::symlink_status(path, ec).type() !=
                  std::filesystem::file_type::not_found;
    return {{}, exists && !ec};
  }
  auto grants = parse_grants(*text);
  if (!grants) return {{}, true};
  return {std::move(*grants), false};
}

GrantsMap load_grants(const std::string& data_dir) {
  return load_grants_checked(data_dir).grants;
}

base::Status save_grants(const std::string& data_dir, const GrantsMap& grants) {
  std::string path = grants_path(data_dir);
  std::error_code ec;
  // A directory that already exists is not an error here.
  std::filesystem::create_directories(data_dir, ec);
  if (ec) {
    base::log_line("saving " + path + ": creating " + data_dir + ": " + ec.message());
    return base::Error(ec.message());
  }
  auto written = base::write_file_atomic(path, grants_text(grants));
  if (!written) {
    base::log_line("saving " + path + ": " + written.error().to_string());
    return base::Error(written.error().reason());
  }
  return {};
}

}  // namespace wendro::daemon::services
