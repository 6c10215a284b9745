/*
 * Derives small values from a manifest or from typed text: the listing record and its JSON, the
 * answer to whether an app opens a file, the next version, a window id and an app id. The public
 * functions don't call one another; each takes its input and returns a new value. Matching and
 * version parsing rest on private helpers that treat letters and digits as plain ASCII.
 */
#include "proto/manifest_helpers.hpp"

#include <array>
#include <charconv>
#include <cstdint>

#include "proto/results.hpp"
#include "proto/unicode.hpp"

namespace wendro::proto {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool pattern_matches(std::string_view pattern, std::string_view mime,
                     std::optional<std::string_view> extension) {
  if (!pattern.empty() && pattern.front() == '.') {
    return extension && equals_ignoring_ascii_case(pattern.substr(1), *extension);
  }
  if (pattern.size() >= 2 && pattern.ends_with("/*")) {
    const std::string_view top = mime.substr(0, mime.find('/'));
    return top == pattern.substr(0, pattern.size() - 2);
  }
  return pattern == mime;
}

// The last piece of a version as a number: digits after one optional "+", within 64 bits.
std::optional<std::uint64_t> version_number(std::string_view piece) {
  // from_chars does not accept a plus sign, so one is removed first. "+5" gives 5; "++5" fails at
  // the digit test.
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // Digits that exceed 64 bits give no number, and bump_version then appends ".1" instead of
  // counting up.
  if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

constexpr std::array<std::string_view, 13> kProgramExtensions = {
    ".exe", ".app", ".com", ".bat", ".cmd", ".msi", ".sh",
    ".py",  ".bin", ".lnk", ".apk", ".desktop", ".appimage"};

constexpr std::size_t kSlugLength = 40;

void trim_dashes(std::string& text) {
  while (!text.empty() && text.back() == '-') text.pop_back();
}

}  // namespace

AppInfo app_info_from_manifest(const Manifest& manifest, std::string package_dir, bool builtin) {
  AppInfo info;
  info.id = manifest.id;
  info.name = manifest.name;
  info.version = manifest.version;
  info.icon = manifest.icon;
  info.description = manifest.description;
  info.path = std::move(package_dir);
  info.builtin = builtin;
  info.modified = false;
  return info;
}

base::Result<nlohmann::json> to_value(const AppInfo& info) {
  // The path is converted first because it is the one step that can fail.
  WENDRO_TRY_ASSIGN(nlohmann::json path, path_value(info.path));
  nlohmann::json value = {{"id", info.id},           {"name", info.name},
                          {"version", info.version}, {"path", std::move(path)},
                          {"builtin", info.builtin}, {"modified", info.modified}};
  if (info.icon) value["icon"] = *info.icon;
  if (info.description) value["description"] = *info.description;
  return value;
}

bool manifest_opens(const Manifest& manifest, std::string_view mime,
                    std::optional<std::string_view> extension) {
  bool opens = false;
  // The intent must be exactly "open"; without it the file patterns are not looked at.
  for (const auto& intent : manifest.intents) opens = opens || intent == "open";
  if (!opens) return false;
  for (const auto& pattern : manifest.file_types) {
    if (pattern_matches(pattern, mime, extension)) return true;
  }
  return false;
}

std::string bump_version(std::string_view version) {
  const std::size_t dot = version.rfind('.');
  if (dot != std::string_view::npos) {
    // The last piece is rewritten as a number, so "1.09" becomes "1.10".
    if (auto number = version_number(version.substr(dot + 1))) {
      const std::string head(version.substr(0, dot + 1));
      // The one value whose successor does not fit in 64 bits is carried as text.
      if (*number == UINT64_MAX) return head + "18446744073709551616";
      return head + std::to_string(*number + 1);
    }
  }
  return std::string(version) + ".1";
}

std::string window_app_id(std::string_view id) { return "wendro." + std::string(id); }

std::string app_slug(std::string_view text) {
  std::string lower = to_lower_full(trim_white_space(text));
  for (std::string_view extension : kProgramExtensions) {
    // The strict comparison keeps a name that is nothing but an extension: ".exe" ends as "exe".
    // One extension at most is removed, so "a.exe.exe" becomes "a-exe".
    if (lower.size() > extension.size() && std::string_view(lower).ends_with(extension)) {
      lower.resize(lower.size() - extension.size());
      break;
    }
  }
  std::string slug;
  for (char c : lower) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      slug += c;
    } else if (!slug.empty() && slug.back() != '-') {
      // Every other character, a whole UTF-8 sequence too, is part of a run that gives one "-".
      slug += '-';
    }
  }
  trim_dashes(slug);
  if (slug.size() > kSlugLength) {
    // The cut can land just after a dash, so the end is trimmed again.
    slug.resize(kSlugLength);
    trim_dashes(slug);
  }
  if (slug.empty()) return "app";
  return slug;
}

}  // namespace wendro::proto
