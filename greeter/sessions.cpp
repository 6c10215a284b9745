#include "greeter/sessions.hpp"

#include <algorithm>
#include <filesystem>

#include "accounts/text.hpp"
#include "greeter/users.hpp"

namespace wendro::greeter {

SessionEntry default_session() { return {"WendroShell", {"wendroshell-session"}}; }

std::optional<SessionEntry> parse_session_entry(std::string_view text) {
  std::optional<std::string> name, exec;
  bool hidden = false;
  bool in_entry = false;
  for (auto raw : accounts::split_lines(text)) {
    auto line = accounts::trim_unicode(raw);
    if (line.starts_with("[")) {
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    if (!in_entry) continue;
    auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    auto key = accounts::trim_unicode(line.substr(0, equals));
    auto value = accounts::trim_unicode(line.substr(equals + 1));
    if (key == "Name") {
      name = std::string(value);
    } else if (key == "Exec") {
      exec = std::string(value);
    } else if ((key == "NoDisplay" || key == "Hidden") && value == "true") {
      hidden = true;
    }
  }
  if (!exec || hidden) return std::nullopt;
  SessionEntry entry;
  // Split at Unicode white space, dropping the field codes (%U, %f, ...).
  std::string_view rest = *exec;
  for (;;) {
    rest = accounts::trim_unicode(rest);
    if (rest.empty()) break;
    std::size_t end = 0;
    while (end < rest.size()) {
      std::size_t next = end + 1;
      while (next < rest.size() && (static_cast<unsigned char>(rest[next]) & 0xC0) == 0x80) ++next;
      if (accounts::trim_unicode(rest.substr(end, next - end)).empty()) break;
      end = next;
    }
    auto word = rest.substr(0, end);
    if (!word.starts_with("%")) entry.cmd.emplace_back(word);
    rest.remove_prefix(end);
  }
  if (entry.cmd.empty()) return std::nullopt;
  entry.name = name ? *name : entry.cmd.front();
  return entry;
}

std::pair<bool, std::string> session_sort_key(const SessionEntry& entry) {
  return {entry.name.find("WendroShell") == std::string::npos, entry.name};
}

std::vector<SessionEntry> list_sessions(const GreeterPaths& paths) {
  std::vector<SessionEntry> sessions;
  std::error_code error;
  std::filesystem::directory_iterator it(paths.sessions_dir, error), end;
  for (; !error && it != end; it.increment(error)) {
    const auto& path = it->path();
    if (path.extension() != ".desktop") continue;
    auto text = read_utf8_file(path.string());
    if (!text) continue;
    if (auto entry = parse_session_entry(*text)) sessions.push_back(std::move(*entry));
  }
  if (sessions.empty()) return {default_session()};
  std::stable_sort(sessions.begin(), sessions.end(), [](const auto& a, const auto& b) {
    return session_sort_key(a) < session_sort_key(b);
  });
  return sessions;
}

}  // namespace wendro::greeter
