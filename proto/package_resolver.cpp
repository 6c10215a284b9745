/*
 * Turns the path part of a URL into the canonical path of an existing regular file under a base
 * folder, or into nothing. resolve_package_file cuts and decodes the text and checks it as a name
 * before it touches the disk. Links are resolved before lies_inside compares components, so the
 * check sees where the file really is. File system errors arrive in an error_code and give an
 * empty result.
 */
#include "proto/package_resolver.hpp"

#include <system_error>

#include "proto/manifest.hpp"
#include "proto/unicode.hpp"

namespace wendro::proto {

namespace fs = std::filesystem;

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Component by component, so "/pkg-other" never counts as inside "/pkg".
bool lies_inside(const fs::path& path, const fs::path& base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (p == path.end() || *p != *b) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must be there: in "abc%4" the "%" is at 3, and 3 + 2 reaches the size 5, so it
    // is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    int high = hex_value(text[i + 1]);
    int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  // Checked on the whole result, because "%C3%A9" gives two bytes that are valid UTF-8 only
  // together.
  if (out.find('\0') != std::string::npos || !is_valid_utf8(out)) return std::nullopt;
  return out;
}

std::optional<fs::path> resolve_package_file(const fs::path& base, std::string_view url_path) {
  // Cut before decoding, so an escaped "%3F" stays part of the name.
  auto cut = url_path.find_first_of("?#");
  if (cut != std::string_view::npos) url_path = url_path.substr(0, cut);
  auto decoded = percent_decode(url_path);
  if (!decoded) return std::nullopt;
  std::string_view relative = *decoded;
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  std::string path = relative.empty() ? std::string("index.html") : std::string(relative);
  if (!check_package_path(path)) return std::nullopt;

  std::error_code ec;
  fs::path root = fs::canonical(base, ec);
  if (ec) return std::nullopt;
  fs::path target = fs::canonical(root / path, ec);
  if (ec) return std::nullopt;
  // A folder's index.html is resolved too: a link there must not lead out of the folder.
  if (fs::is_directory(target, ec)) {
    target = fs::canonical(target / "index.html", ec);
    if (ec) return std::nullopt;
  }
  if (!lies_inside(target, root)) return std::nullopt;
  if (!fs::is_regular_file(target, ec)) return std::nullopt;
  return target;
}

}  // namespace wendro::proto
