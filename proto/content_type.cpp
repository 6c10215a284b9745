/*
 * Maps a path to a content type in three steps: find the last ordinary path component, cut its
 * extension, and look that up in a fixed table without regard to ASCII case. A path that drops out
 * at one of these steps gets the octet-stream fallback, so the lookup has no error result. The
 * work is on the text of the path alone; the file system is not asked.
 */
#include "proto/content_type.hpp"

#include <array>
#include <optional>
#include <utility>

#include "proto/unicode.hpp"

namespace wendro::proto {

namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";

// Keys are lower case and without the dot, because the lookup lowers the extension before
// comparing. The array size has to be changed along with the rows: one row too many does not
// compile, and one too few leaves an empty pair at the end.
constexpr std::array<std::pair<std::string_view, std::string_view>, 53> kTypes{{
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"json", "application/json"},
    {"md", "text/markdown; charset=utf-8"},
    {"markdown", "text/markdown; charset=utf-8"},
    {"csv", "text/csv; charset=utf-8"},
    {"txt", "text/plain; charset=utf-8"},
    {"log", "text/plain; charset=utf-8"},
    {"ini", "text/plain; charset=utf-8"},
    {"cfg", "text/plain; charset=utf-8"},
    {"conf", "text/plain; charset=utf-8"},
    {"toml", "text/plain; charset=utf-8"},
    {"yaml", "text/plain; charset=utf-8"},
    {"yml", "text/plain; charset=utf-8"},
    {"xml", "text/plain; charset=utf-8"},
    {"sql", "text/plain; charset=utf-8"},
    {"c", "text/plain; charset=utf-8"},
    {"h", "text/plain; charset=utf-8"},
    {"cpp", "text/plain; charset=utf-8"},
    {"rs", "text/plain; charset=utf-8"},
    {"py", "text/plain; charset=utf-8"},
    {"sh", "text/plain; charset=utf-8"},
    {"go", "text/plain; charset=utf-8"},
    {"ts", "text/plain; charset=utf-8"},
    {"java", "text/plain; charset=utf-8"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"bmp", "image/bmp"},
    {"ico", "image/x-icon"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"mp3", "audio/mpeg"},
    {"ogg", "audio/ogg"},
    {"oga", "audio/ogg"},
    {"opus", "audio/ogg"},
    {"wav", "audio/wav"},
    {"m4a", "audio/mp4"},
    {"flac", "audio/flac"},
    {"mp4", "video/mp4"},
    {"m4v", "video/mp4"},
    {"ogv", "video/ogg"},
    {"webm", "video/webm"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"pdf", "application/pdf"},
    {"wasm", "application/wasm"},
}};

// The last component of the path when it is an ordinary name. Components are those of a Linux
// path: repeated and trailing "/" add nothing, and a "." adds nothing unless it comes first
// (then it is the current folder, which is no name), nor is the root or "..".
std::optional<std::string_view> file_name(std::string_view path) {
  enum class Kind { kNone, kRoot, kCurrent, kName };
  Kind last_kind = Kind::kNone;
  std::string_view last;
  if (!path.empty() && path.front() == '/') last_kind = Kind::kRoot;
  std::size_t start = 0;
  // The bound includes path.size(), where substr still gives an empty component; the step past the
  // last component then makes start size + 1 and ends the loop. For "a/b.css//." the components
  // are "a", "b.css", "" and ".", and the last two leave "b.css" in place.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(start, end - start);
    if (component == "." && start == 0) {
      last_kind = Kind::kCurrent;
    } else if (!component.empty() && component != ".") {
      last_kind = Kind::kName;
      last = component;
    }
    start = end + 1;
  }
  // ".." is recorded like a name and refused only here, so "b.css/.." has no name while "../b.css"
  // still gives "b.css".
  if (last_kind != Kind::kName || last == "..") return std::nullopt;
  return last;
}

}  // namespace

std::string_view content_type_for_path(std::string_view path) {
  const auto name = file_name(path);
  if (!name) return kOctetStream;
  // The last dot counts: "archive.tar.gz" is looked up as "gz", and "..css" has its last dot at
  // index 1 and so yields "css".
  const std::size_t dot = name->rfind('.');
  // No dot, or only a leading one (a hidden file such as .profile): no extension.
  if (dot == std::string_view::npos || dot == 0) return kOctetStream;
  const std::string_view extension = name->substr(dot + 1);
  if (extension.empty() || !is_valid_utf8(extension)) return kOctetStream;
  std::string lower(extension);
  // Lowers ASCII letters only, whatever the locale; other bytes stay as they are.
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // The returned view points at a string literal, so it stays valid after the path is gone.
  for (const auto& [known, type] : kTypes) {
    if (known == lower) return type;
  }
  return kOctetStream;
}

std::string mime_essence(std::string_view content_type) {
  // Without a semicolon find returns npos, and substr(0, npos) takes the whole text.
  const std::size_t semicolon = content_type.find(';');
  return std::string(trim_white_space(content_type.substr(0, semicolon)));
}

}  // namespace wendro::proto
