/*
 * Checks a package folder and gathers what it finds as problems and warnings in one LintResult.
 * lint_app loads the manifest first and ends there if that fails, since the later checks take the
 * entry page and the permissions from it. It then compares the manifest with the previous one,
 * walks the package files and hands the lowercased text of the scannable ones to scan_network and
 * scan_browser_apis. Both append to the same result, so manifest findings come before file
 * findings, and files report in path order. That order matters, because the lists are cut to their
 * first entries at the end.
 */
#include "daemon/jobs/app_linter.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/jobs/package_paths.hpp"
#include "daemon/jobs/text_scan.hpp"
#include "proto/json_source.hpp"
#include "proto/unicode.hpp"

namespace wendro::daemon::jobs {
namespace {

// 64 MiB, the limit passed to read_regular_file. An entry page that yields no text is a problem,
// while another file that yields none is passed over.
constexpr std::size_t kMaxScannedFile = 64 * 1024 * 1024;

bool is_shell_part(const std::string& id) {
  return id == "shell-launcher" || id == "shell-desktop" || id == "shell-panel";
}

/// Path order: component by component, bytes within a component.
bool path_less(const std::string& a, const std::string& b) {
  // i and j mark where the current component starts in each path. Comparing whole strings would
  // put "a-b/x" before "a/b", because '-' sorts below '/'. Here "a" is compared with "a-b" first,
  // so "a/b" leads and a folder's files stay together.
  std::size_t i = 0, j = 0;
  for (;;) {
    std::size_t ea = a.find('/', i), eb = b.find('/', j);
    std::string_view ca = std::string_view(a).substr(i, ea == std::string::npos ? ea : ea - i);
    std::string_view cb = std::string_view(b).substr(j, eb == std::string::npos ? eb : eb - j);
    if (ca != cb) return ca < cb;
    // All components so far were equal, so the path that ends first is the lesser. Two equal paths
    // give false, which std::sort needs from its comparison.
    if (ea == std::string::npos || eb == std::string::npos) return ea == std::string::npos && eb != std::string::npos;
    i = ea + 1;
    j = eb + 1;
  }
}

std::string extension_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  std::string_view leaf = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  std::size_t dot = leaf.rfind('.');
  // A leading dot is part of the name: ".gitignore" has no extension, while ".gitignore.json" has
  // "json".
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string ext(leaf.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

/// The last `max` characters before byte `end`, without white space and quotes.
std::string context_before(std::string_view text, std::size_t end, std::size_t max) {
  // Steps back whole characters, passing over UTF-8 continuation bytes, so the window never begins
  // in the middle of one. White space and quotes use up the count too, although they are dropped
  // below, so the result may hold fewer than `max` characters.
  std::size_t start = end;
  for (std::size_t n = 0; n < max && start > 0; ++n) {
    --start;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  }
  std::string out;
  std::string_view window = text.substr(start, end - start);
  for (std::size_t pos = 0; pos < window.size();) {
    std::size_t from = pos;
    char32_t c = next_char(window, pos);
    if (proto::is_white_space(c) || c == '"' || c == '\'') continue;
    out.append(window.substr(from, pos - from));
  }
  return out;
}

std::string address_at(std::string_view text, std::size_t start) {
  std::string out;
  std::size_t pos = start;
  for (std::size_t n = 0; n < 60 && pos < text.size(); ++n) {
    std::size_t from = pos;
    char32_t c = next_char(text, pos);
    if (proto::is_white_space(c) || c == '"' || c == '\'' || c == ')') break;
    out.append(text.substr(from, pos - from));
  }
  return out;
}

/// `text` without its white space: the form a context is compared in.
std::string without_white_space(std::string_view text) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t from = pos;
    if (!proto::is_white_space(next_char(text, pos))) out.append(text.substr(from, pos - from));
  }
  return out;
}

void scan_network(const std::string& file, std::string_view text, LintResult& out) {
  static constexpr std::array<std::string_view, 12> kLoadPrefixes = {
      "src=", "srcset=", "url(", "@import", "fetch(", "from", "import(", "action=", "poster=",
      "data=", "<link", "new worker("};
  // The context has its white space taken out, so a prefix with a space in it ("new worker(")
  // can only ever match in that same form.
  static const std::vector<std::string> kStripped = [] {
    std::vector<std::string> forms;
    for (std::string_view prefix : kLoadPrefixes) forms.push_back(without_white_space(prefix));
    return forms;
  }();
  static constexpr std::array<std::string_view, 4> kMarkers = {"http://", "https://", "\"//",
                                                               "'//"};
  for (std::size_t m = 0; m < kMarkers.size(); ++m) {
    // Depends on the order of kMarkers: the last two begin with the quote before a
    // protocol-relative address. Their context therefore ends ahead of the quote, and the address
    // starts one byte after the match.
    bool relative = m >= 2;
    std::string_view marker = kMarkers[m];
    for (std::size_t at = text.find(marker); at != std::string_view::npos;
         at = text.find(marker, at + marker.size())) {
      std::string context = context_before(text, at, 25);
      auto ends = [&](std::string_view s) { return std::string_view(context).ends_with(s); };
      // A quoted string that begins with two slashes is common in scripts, as in let a = "//not a
      // url", so it counts only right after src= or href=.
      if (relative && !ends("src=") && !ends("href=")) continue;
      // Must come before the prefix loop, because "net.fetch(" also ends with the "fetch(" prefix
      // and would be reported as a load.
      if (ends("net.fetch(")) continue;
      // An href loads something only in a <link> tag, and the tag must begin within the same 25
      // characters. Otherwise the address is treated as a link to a page.
      bool load = ends("href=") && context.find("<link") != std::string::npos;
      for (std::string_view prefix : kStripped) {
        if (load) break;
        // A prefix ending in '=' also matches without it, so "src" right before the quoted address
        // counts like "src=".
        std::string_view bare = prefix.ends_with('=') ? prefix.substr(0, prefix.size() - 1) : prefix;
        load = ends(prefix) || ends(bare);
      }
      if (load) {
        out.problems.push_back(file + ": loads " + address_at(text, relative ? at + 1 : at) +
                               " from the network (blocked; bundle it or draw it instead)");
      } else if (char_count(context) >= 5 && ends("href=")) {
        out.warnings.push_back(file + ": links to an external page (links can't open)");
      }
    }
  }
}

// Looks for each pattern once per file, so three uses of localStorage give one message. The
// patterns are in lower case and match only text that the caller has lowercased.
void scan_browser_apis(const std::string& file, std::string_view text, LintResult& out) {
  struct Row {
    std::string_view pattern;
    std::string_view shown;
    bool problem;
  };
  static constexpr std::array<Row, 9> kRows = {{
      {"xmlhttprequest", "XMLHttpRequest (no network: apps can't fetch from the internet)", true},
      {"new websocket", "WebSocket (no network)", true},
      {"new eventsource", "EventSource (no network)", true},
      {"sendbeacon", "navigator.sendBeacon (no network)", true},
      {"window.open(", "window.open (new windows are blocked; draw dialogs in the page)", true},
      {"localstorage", "localStorage", false},
      {"sessionstorage", "sessionStorage", false},
      {"indexeddb", "indexedDB", false},
      {"document.cookie", "document.cookie", false},
  }};
  for (const Row& row : kRows) {
    if (text.find(row.pattern) == std::string_view::npos) continue;
    std::string message = file + ": uses " + std::string(row.shown);
    if (row.problem) {
      out.problems.push_back(message);
    } else {
      out.warnings.push_back(message + "; use wendro.storage (migrate any old data once)");
    }
  }
}

}  // namespace

std::vector<std::string> package_files(const std::string& folder) {
  std::vector<std::string> files;
  std::vector<std::string> stack = {""};
  while (!stack.empty()) {
    // Folders wait on a stack as paths relative to the package; the empty string stands for the
    // package itself. readdir promises no order, hence the sort at the end.
    std::string rel = std::move(stack.back());
    stack.pop_back();
    std::string dir_path = rel.empty() ? folder : folder + "/" + rel;
    DIR* dir = ::opendir(dir_path.c_str());
    if (!dir) continue;
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::string child = rel.empty() ? name : rel + "/" + name;
      struct stat st {};
      // lstat describes the link itself, so a link to a folder is listed like a file and never
      // entered. The walk can't leave the package or run in a circle through one.
      if (::lstat((folder + "/" + child).c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        if (name != ".git") stack.push_back(child);
      } else {
        files.push_back(child);
      }
    }
    ::closedir(dir);
  }
  std::sort(files.begin(), files.end(), path_less);
  return files;
}

LintResult lint_app(const std::string& folder, const std::string& expected_id,
                    const proto::Manifest& previous) {
  LintResult out;
  auto manifest = proto::load_manifest(folder);
  if (!manifest) {
    out.problems.push_back("manifest.toml: " + manifest.error().to_string());
    return out;
  }
  if (manifest->id != expected_id) {
    out.problems.push_back("manifest id changed to " + proto::json_read::quoted(manifest->id) +
                           " (must stay " + proto::json_read::quoted(expected_id) + ")");
  }
  auto entry = read_regular_file(folder + "/" + manifest->entry, kMaxScannedFile);
  // An entry page without readable text and one that isn't UTF-8 both count as missing. Shell
  // parts are excused from the SDK check below.
  if (!entry || !proto::is_valid_utf8(*entry)) {
    out.problems.push_back("entry page " + manifest->entry + " is missing");
  } else if (!is_shell_part(expected_id) &&
             proto::to_lower_full(*entry).find("wendro://sdk/wendro.js") == std::string::npos) {
    out.problems.push_back(manifest->entry + " doesn't load the SDK (wendro://sdk/wendro.js)");
  }

  const proto::Permissions& now = manifest->permissions;
  const proto::Permissions& before = previous.permissions;
  // Gaining clipboard, system or host access is reported and losing it is not. File access is
  // reported whenever its value differs.
  if (now.clipboard && !before.clipboard) {
    out.warnings.push_back("asks for a new permission: clipboard");
  }
  if (now.files != before.files) {
    out.warnings.push_back("file access changes from " + proto::json_read::quoted(before.files) +
                           " to " + proto::json_read::quoted(now.files));
  }
  for (const std::string& host : now.network) {
    if (std::find(before.network.begin(), before.network.end(), host) == before.network.end()) {
      out.warnings.push_back("asks for network access to " + host);
    }
  }
  if (now.system && !before.system) {
    out.warnings.push_back("asks for system settings access (ignored for generated apps)");
  }

  static constexpr std::array<std::string_view, 7> kScanned = {"js",  "mjs", "htm", "html",
                                                               "css", "svg", "json"};
  for (const std::string& file : package_files(folder)) {
    // These are prefixes of the path relative to the package: ".git" also covers
    // ".gitignore.json", while "src/tests/x.js" is still scanned.
    if (file.starts_with(".git") || file.starts_with("tests/")) continue;
    std::string ext = extension_of(file);
    if (std::find(kScanned.begin(), kScanned.end(), ext) == kScanned.end()) continue;
    auto text = read_regular_file(folder + "/" + file, kMaxScannedFile);
    if (!text || !proto::is_valid_utf8(*text)) continue;
    // Lowercased once for both scans, so addresses quoted in messages appear in lower case.
    std::string lower = proto::to_lower_full(*text);
    scan_network(file, lower, out);
    scan_browser_apis(file, lower, out);
  }

  if (out.problems.size() > kMaxLintEntries) out.problems.resize(kMaxLintEntries);
  // std::unique drops equal neighbours only. That is enough for external links, whose equal
  // messages for one file are added in a row. It runs before the cut, so twenty links in one page
  // use one of the twelve places.
  out.warnings.erase(std::unique(out.warnings.begin(), out.warnings.end()), out.warnings.end());
  if (out.warnings.size() > kMaxLintEntries) out.warnings.resize(kMaxLintEntries);
  return out;
}

}  // namespace wendro::daemon::jobs
