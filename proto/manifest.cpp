/*
 * Turns the text of an app manifest into a checked record, or into an error that tells what was
 * wrong. Loading goes through three stages: the file is read and its encoding tested, the TOML is
 * parsed and copied key by key into a record that already holds its defaults, and the finished
 * record is checked against the value rules. Each table is described by a list of fields whose
 * callbacks write straight into the record, and one shared reader walks the table against that
 * list. Errors from parsing and from checking get different context on the way out.
 */
#include "proto/manifest.hpp"

#include <algorithm>
#include <functional>
#include <span>

#include <toml++/toml.h>

#include "base/file_io.hpp"
#include "proto/json_source.hpp"
#include "proto/jsonrpc.hpp"
#include "proto/paths.hpp"
#include "proto/unicode.hpp"

namespace wendro::proto {

namespace {

std::string position(const toml::source_region& region) {
  // The root table has no source position of its own: it begins where the document does.
  const auto line = std::max<std::uint32_t>(region.begin.line, 1);
  // Positions count from 1, so an unset 0 is raised to 1 here as well.
  const auto column = std::max<std::uint32_t>(region.begin.column, 1);
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Names a value's kind for a wrong-type message. Text, numbers and booleans are shown with their
// content, arrays and tables by kind alone.
std::string found(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string:
      return "string " + json_read::quoted(node.as_string()->get());
    case toml::node_type::integer:
      return "integer `" + std::to_string(node.as_integer()->get()) + "`";
    case toml::node_type::floating_point:
      // The JSON writer gives the short form `1.5`, where std::to_string would give `1.500000`.
      return "floating point `" + compact_json(nlohmann::json(node.as_floating_point()->get())) +
             "`";
    case toml::node_type::boolean:
      return node.as_boolean()->get() ? "boolean `true`" : "boolean `false`";
    case toml::node_type::array: return "sequence";
    case toml::node_type::table: return "map";
    // Dates, times and date-times all share this one word.
    default: return "datetime";
  }
}

// The position is that of the value, not of its key or table. For `sdk = 1` the text begins
// "invalid type: integer `1`, expected a string".
base::Error wrong_type(const toml::node& node, std::string_view expected) {
  return base::Error("invalid type: " + found(node) + ", expected " + std::string(expected) +
                     position(node.source()));
}

// Nothing is converted: a number where text belongs is refused, and `out` then keeps its old
// value.
base::Status read_text(const toml::node& node, std::string& out) {
  if (!node.is_string()) return wrong_type(node, "a string");
  out = node.as_string()->get();
  return {};
}

// Reads into a local first, so a refused value leaves the optional as it was. A key that is
// present gives a filled optional even when its text is empty.
base::Status read_optional_text(const toml::node& node, std::optional<std::string>& out) {
  std::string text;
  WENDRO_TRY(read_text(node, text));
  out = std::move(text);
  return {};
}

base::Status read_bool(const toml::node& node, bool& out) {
  if (!node.is_boolean()) return wrong_type(node, "a boolean");
  out = node.as_boolean()->get();
  return {};
}

base::Status read_i32(const toml::node& node, std::int32_t& out) {
  if (!node.is_integer()) return wrong_type(node, "i32");
  const std::int64_t value = node.as_integer()->get();
  // TOML integers have 64 bits, so the range is tested before the cast. Without this, 3000000000
  // would come out as -1294967296.
  if (value < INT32_MIN || value > INT32_MAX) {
    return base::Error("invalid value: integer `" + std::to_string(value) + "`, expected i32" +
                       position(node.source()));
  }
  out = static_cast<std::int32_t>(value);
  return {};
}

base::Status read_text_list(const toml::node& node, std::vector<std::string>& out) {
  if (!node.is_array()) return wrong_type(node, "a sequence");
  // The list replaces whatever `out` held. If a later element is refused, the earlier ones stay in
  // `out`, so a caller must not use it after an error.
  out.clear();
  for (const toml::node& element : *node.as_array()) {
    std::string text;
    WENDRO_TRY(read_text(element, text));
    out.push_back(std::move(text));
  }
  return {};
}

// One permitted key of a table. The callbacks used below capture their target by reference, so a
// field list must not outlive the record it fills.
struct TomlField {
  std::string_view name;
  std::function<base::Status(const toml::node&)> read;
  bool required = false;
};

// Reads a table's members in document order (toml++ keeps them sorted by key, so they are put
// back in the order of their source positions): an unlisted key or a value of the wrong kind
// ends the reading at once; then the first missing required key is reported.
base::Status read_table(const toml::table& table, std::span<const TomlField> fields) {
  // Only pointers are sorted; they point into `table`, which has to stay alive and unchanged until
  // the reading ends.
  std::vector<std::pair<const toml::key*, const toml::node*>> members;
  for (const auto& [key, node] : table) members.emplace_back(&key, &node);
  std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
    const auto& pa = a.first->source().begin;
    const auto& pb = b.first->source().begin;
    return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
  });
  std::vector<bool> seen(fields.size(), false);
  for (const auto& [key, node] : members) {
    const std::string_view name = key->str();
    // Names are compared exactly, so a key in another case counts as unknown.
    const auto field = std::find_if(fields.begin(), fields.end(),
                                    [name](const TomlField& f) { return f.name == name; });
    if (field == fields.end()) {
      // The names are listed in the order of the field list, which makes that order part of the
      // message.
      std::string expected;
      for (const auto& f : fields) {
        if (!expected.empty()) expected += ", ";
        expected += "`" + std::string(f.name) + "`";
      }
      return base::Error("unknown field `" + std::string(key->str()) + "`, expected one of " +
                         expected + position(key->source()));
    }
    // `seen` runs parallel to `fields`: the distance from the first field is the index of the
    // flag.
    seen[static_cast<std::size_t>(field - fields.begin())] = true;
    WENDRO_TRY(field->read(*node));
  }
  // Runs only after every member was accepted, so a lone `colour = 1` is reported as an unknown
  // field, not as a missing `id`. With several keys missing, the first in the field list is named.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !seen[i]) {
      return base::Error("missing field `" + std::string(fields[i].name) + "`" +
                         position(table.source()));
    }
  }
  return {};
}

// Keys that are left out keep the value already in `window`, so `height = 500` alone gives
// 900x500.
base::Status read_window(const toml::node& node, WindowSpec& window) {
  if (!node.is_table()) return wrong_type(node, "struct WindowSpec");
  const TomlField fields[] = {
      {"width", [&](const toml::node& n) { return read_i32(n, window.width); }},
      {"height", [&](const toml::node& n) { return read_i32(n, window.height); }},
      {"resizable", [&](const toml::node& n) { return read_bool(n, window.resizable); }},
  };
  return read_table(*node.as_table(), fields);
}

// `files` may be any text at this stage; validate_manifest limits it to the two known words.
base::Status read_permissions(const toml::node& node, Permissions& permissions) {
  if (!node.is_table()) return wrong_type(node, "struct Permissions");
  const TomlField fields[] = {
      {"network", [&](const toml::node& n) { return read_text_list(n, permissions.network); }},
      {"files", [&](const toml::node& n) { return read_text(n, permissions.files); }},
      {"clipboard", [&](const toml::node& n) { return read_bool(n, permissions.clipboard); }},
      {"system", [&](const toml::node& n) { return read_bool(n, permissions.system); }},
  };
  return read_table(*node.as_table(), fields);
}

}  // namespace

// The length is counted in bytes, which equals characters for any id that passes the character
// test. A dash at the end or doubled is allowed: "my--notes" passes, "-notes" does not.
bool is_valid_app_id(std::string_view id) {
  if (id.empty() || id.size() > 63 || id.front() == '-') return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
  });
}

base::Result<Manifest> parse_manifest_str(std::string_view text) {
  toml::table table;
  // The parser throws on bad syntax and on a repeated key; the exception ends here, so callers
  // deal with a Result only.
  try {
    table = toml::parse(text);
  } catch (const toml::parse_error& error) {
    return base::Error(std::string(error.description()) + position(error.source()));
  }
  Manifest m;
  // The order matters twice: it is the order of the names in the unknown-field message and decides
  // which missing key is reported first.
  const TomlField fields[] = {
      {"id", [&](const toml::node& n) { return read_text(n, m.id); }, true},
      {"name", [&](const toml::node& n) { return read_text(n, m.name); }, true},
      {"version", [&](const toml::node& n) { return read_text(n, m.version); }, true},
      {"icon", [&](const toml::node& n) { return read_optional_text(n, m.icon); }},
      {"description", [&](const toml::node& n) { return read_optional_text(n, m.description); }},
      {"entry", [&](const toml::node& n) { return read_text(n, m.entry); }},
      {"sdk", [&](const toml::node& n) { return read_text(n, m.sdk); }},
      {"window", [&](const toml::node& n) { return read_window(n, m.window); }},
      {"permissions", [&](const toml::node& n) { return read_permissions(n, m.permissions); }},
      {"file_types", [&](const toml::node& n) { return read_text_list(n, m.file_types); }},
      {"intents", [&](const toml::node& n) { return read_text_list(n, m.intents); }},
      {"native", [&](const toml::node& n) { return read_optional_text(n, m.native); }},
  };
  WENDRO_TRY(read_table(table, fields));
  return m;
}

// Works on the text alone, one component at a time. Only a component that is exactly ".." is
// refused, so "..a/b" passes, while "a/../b" is refused although it would resolve inside the
// package.
base::Result<std::string> check_package_path(std::string_view path) {
  if (path.empty()) return base::Error("empty path");
  bool escapes = path.front() == '/';
  std::size_t start = 0;
  // `<=` admits the empty component after a trailing slash: for "src/" the second round starts at
  // 4, the size, and the next start, 5, ends the loop.
  while (!escapes && start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") escapes = true;
    start = end + 1;
  }
  if (escapes) {
    return base::Error("path " + json_read::quoted(path) +
                       " must be relative and stay inside the package");
  }
  return std::string(path);
}

base::Status validate_manifest(const Manifest& manifest) {
  if (!is_valid_app_id(manifest.id)) {
    return base::Error("id " + json_read::quoted(manifest.id) +
                       " must be 1-63 chars of a-z, 0-9 and '-', starting with a letter or digit");
  }
  // Trimming serves the test only; the name keeps its blanks.
  if (trim_white_space(manifest.name).empty()) return base::Error("name is empty");
  if (auto entry = check_package_path(manifest.entry); !entry) {
    return std::move(entry).error().context("entry");
  }
  if (manifest.permissions.files != "own" && manifest.permissions.files != "documents") {
    return base::Error("permissions.files must be \"own\" or \"documents\"");
  }
  // The smallest accepted size is 120x24. Negative sizes are caught here too, since the reader
  // accepts any 32-bit value.
  if (manifest.window.width < 120 || manifest.window.height < 24) {
    return base::Error("window size " + std::to_string(manifest.window.width) + "x" +
                       std::to_string(manifest.window.height) + " is too small");
  }
  return {};
}

base::Result<Manifest> load_manifest(const std::string& package_dir) {
  const std::string path = join_path(package_dir, "manifest.toml");
  WENDRO_TRY_ASSIGN(std::string text, base::read_file(path));
  // Tested before parsing, so bad bytes are reported as a failure to read the file and not as a
  // TOML error.
  if (!is_valid_utf8(text)) {
    return base::Error("stream did not contain valid UTF-8").context("reading " + path);
  }
  auto manifest = parse_manifest_str(text);
  if (!manifest) return std::move(manifest).error().context("parsing " + path);
  if (auto valid = validate_manifest(*manifest); !valid) {
    return std::move(valid).error().context("invalid " + path);
  }
  return manifest;
}

}  // namespace wendro::proto
