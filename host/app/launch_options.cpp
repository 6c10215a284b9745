/*
 * Turns the app-mode arguments into a HostOptions, or into an error that carries the name of the
 * option whose value failed. One pass over the arguments gathers the values and flags, and the
 * launch mode is picked only after it, so "--test" may stand before or after "--report". Numeric
 * options share one strict parser, and describe_mode goes the other way, from a chosen mode to
 * text.
 */
#include "host/app/launch_options.hpp"

#include <charconv>
#include <limits>

namespace wendro::host::app {

namespace {

std::string quoted(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }

}  // namespace

std::string describe_mode(const LaunchMode& mode) {
  if (std::holds_alternative<NormalMode>(mode)) return "Normal";
  if (auto* preview = std::get_if<PreviewMode>(&mode)) {
    return "Preview(" + std::to_string(preview->job) + ")";
  }
  const auto& test = std::get<TestMode>(mode);
  return "Test { report: " + quoted(test.report) +
         ", screenshot: " + (test.screenshot ? quoted(*test.screenshot) : "none") + " }";
}

// The digits are checked before the conversion, so a very long number ending in "x" is reported as
// an invalid digit and not as too large. The same check refuses "-3" and the second sign of "++1".
// A lone "+" is empty once its sign is removed and fails as empty text.
base::Result<std::uint64_t> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return base::Error("cannot parse integer from empty string");
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return base::Error("invalid digit found in string");
  }
  // Only digits are left here, so what can still fail is the range: 18446744073709551615 fits, and
  // one more does not.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    return base::Error("number too large to fit in target type");
  }
  if (ec != std::errc() || end != text.data() + text.size()) {
    return base::Error("invalid digit found in string");
  }
  return value;
}

base::Result<HostOptions> parse_host_options(const std::vector<std::string>& args) {
  if (args.empty()) return base::Error(std::string(kUsage));
  HostOptions options;
  // The first argument is the package whatever it looks like: a lone "--data-dir" is taken as a
  // path.
  options.package_dir = args[0];
  bool test = false;
  std::optional<std::uint64_t> preview;
  std::optional<std::filesystem::path> report, screenshot;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Moves the loop's own index on, so the loop does not see the value as an option. The next
    // argument is taken even when it starts with "--".
    auto value = [&]() -> base::Result<std::string> {
      if (i + 1 >= args.size()) return base::Error(arg + " needs a value");
      return args[++i];
    };
    if (arg == "--data-dir") {
      WENDRO_TRY_ASSIGN(auto dir, value());
      options.data_dir = dir;
    } else if (arg == "--intent") {
      WENDRO_TRY_ASSIGN(auto text, value());
      auto intent = parse_intent(text);
      if (!intent) return std::move(intent).error().context("--intent");
      options.intent = std::move(*intent);
    } else if (arg == "--preview") {
      WENDRO_TRY_ASSIGN(auto text, value());
      auto job = parse_unsigned(text);
      if (!job) return std::move(job).error().context("--preview");
      preview = *job;
    } else if (arg == "--token-fd") {
      WENDRO_TRY_ASSIGN(auto text, value());
      auto fd = parse_unsigned(text);
      // The bound is checked before the cast, which would otherwise change the number: 2147483647
      // passes, 2147483648 gets the same error as a 64-bit overflow.
      if (fd && *fd > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
        fd = base::Error("number too large to fit in target type");
      }
      if (!fd) return std::move(fd).error().context("--token-fd");
      options.token_fd = static_cast<int>(*fd);
    } else if (arg == "--test") {
      test = true;
    } else if (arg == "--report") {
      WENDRO_TRY_ASSIGN(auto path, value());
      report = path;
    } else if (arg == "--screenshot") {
      WENDRO_TRY_ASSIGN(auto path, value());
      screenshot = path;
    } else {
      return base::Error("unknown argument " + arg + "\n" + std::string(kUsage));
    }
  }
  // A test run wins over a preview. A report or screenshot given without "--test" is dropped
  // without an error.
  if (test) {
    if (!report) return base::Error("--test needs --report");
    options.mode = TestMode{*report, screenshot};
  } else if (preview) {
    options.mode = PreviewMode{*preview};
  } else {
    options.mode = NormalMode{};
  }
  return options;
}

}  // namespace wendro::host::app
