/*
 * Reads waiting package updates out of apt's human-readable listing. `list_upgradable_packages`
 * captures apt's standard output, `parse_upgradable_output` repairs its encoding and cuts it into
 * lines, and `parse_upgradable_line` takes one line apart or rejects it. Headers and other chatter
 * drop out because they lack the marker.
 */
#include "proto/upgradable.hpp"

#include "base/child_process.hpp"
#include "proto/unicode.hpp"

namespace wendro::proto {

namespace {

constexpr std::string_view kMarker = "[upgradable from:";

}  // namespace

std::optional<UpgradablePackage> parse_upgradable_line(std::string_view line) {
  const std::size_t marker = line.find(kMarker);
  if (marker == std::string_view::npos) return std::nullopt;
  const auto words = split_white_space(line.substr(0, marker));
  // The name and version are required; the architecture after them is not looked at.
  if (words.size() < 2) return std::nullopt;
  UpgradablePackage package;
  // apt writes "name/suite"; the name is what stands before the first "/".
  package.name = std::string(words[0].substr(0, words[0].find('/')));
  package.version = std::string(words[1]);
  // Blanks go before the brackets so that "]" is last, and again after: " 2.0-3 ]] " becomes
  // "2.0-3 ]]", then "2.0-3 ", then "2.0-3".
  std::string_view from = trim_white_space(line.substr(marker + kMarker.size()));
  while (!from.empty() && from.back() == ']') from.remove_suffix(1);
  package.from = std::string(trim_white_space(from));
  return package;
}

std::vector<UpgradablePackage> parse_upgradable_output(std::string_view output) {
  // The line views point into this string, so it must live until the loop ends.
  const std::string text = utf8_lossy(output);
  std::vector<UpgradablePackage> packages;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto package = parse_upgradable_line(line)) packages.push_back(std::move(*package));
  }
  return packages;
}

std::vector<UpgradablePackage> list_upgradable_packages() {
  base::ChildSpec spec;
  spec.argv = {"apt", "list", "--upgradable"};
  // The marker is English, so a translated listing would not match.
  spec.env_overrides = {"LC_ALL=C.UTF-8"};
  spec.in = base::Stdio::kNull;
  spec.out = base::Stdio::kPipe;
  spec.err = base::Stdio::kNull;
  // The exit status is not looked at: what apt listed before failing still counts.
  auto captured = base::run_captured(std::move(spec));
  if (!captured) return {};
  return parse_upgradable_output(captured->out);
}

}  // namespace wendro::proto
