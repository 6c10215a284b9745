/*
 * Checks two parts of the shell against throwaway folders: the scheme that serves page files, and
 * the marker files that carry a safe-mode reason and the last failure. Both tests run a table of
 * cases through the real functions and real files. The marker test points XDG_RUNTIME_DIR at its
 * own folder before it touches a marker.
 */
#include "shell/shell_scheme.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/file_io.hpp"
#include "shell/safe_markers.hpp"
#include "testing/test_env.hpp"

namespace wendro::shell {
namespace {

TEST(ShellSchemeTest, ServesOnlyFilesInsideTheRoot) {
  testing::TempDir dir;
  const std::string root = dir / "ui";
  std::filesystem::create_directories(root + "/sub");
  ASSERT_TRUE(base::write_file_atomic(root + "/index.html", "<p>i</p>"));
  ASSERT_TRUE(base::write_file_atomic(root + "/sub/app.js", "x()"));
  // The secret lies beside the root, so one ".." too many or a followed link would reach a file
  // that really exists.
  ASSERT_TRUE(base::write_file_atomic(dir / "secret.txt", "s"));
  std::filesystem::create_symlink(dir / "secret.txt", root + "/link.txt");
  struct Case {
    const char* uri;
    int status;
    const char* body;
  };
  // "%61" is an encoded "a", so that row must find `app.js`. The address with three slashes has an
  // empty host, which is not "shell".
  const Case cases[] = {
      {"wendro://shell/", 200, "<p>i</p>"},
      {"wendro://shell/sub/app.js?v=1", 200, "x()"},
      {"wendro://shell/sub/%61pp.js", 200, "x()"},
      {"wendro://shell/../secret.txt", 404, "not found"},
      {"wendro://shell/sub/../../secret.txt", 404, "not found"},
      {"wendro://shell/link.txt", 404, "not found"},
      {"wendro://app/index.html", 404, "not found"},
      {"wendro:///index.html", 404, "not found"},
      {"wendro://shell/missing.html", 404, "not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    SchemeResponse response = serve_shell_file(c.uri, root);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
    bool csp = false, no_store = false;
    // The headers are checked for the 404 rows too.
    for (const auto& [name, value] : response.headers) {
      csp |= name == "content-security-policy" && value == proto::kContentSecurityPolicy;
      no_store |= name == "cache-control" && value == "no-store";
    }
    EXPECT_TRUE(csp);
    EXPECT_TRUE(no_store);
  }
  EXPECT_EQ(serve_shell_file("wendro://shell/sub/app.js", root).content_type.rfind("text/javascript", 0), 0u);
}

TEST(SafeMarkersTest, ReadsReasonsAndFailures) {
  testing::TempDir dir;
  setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  const std::string run = dir / "wendro";
  struct Case {
    const char* name;
    std::optional<std::string> safe;
    std::optional<std::string> failure;
    std::optional<std::string> expected;
  };
  // A failure alone doesn't ask for safe mode. A blank reason becomes the standard sentence, and a
  // blank failure adds nothing to the reason.
  const Case cases[] = {
      {"no markers", std::nullopt, std::nullopt, std::nullopt},
      {"failure alone", std::nullopt, "The panel is broken: x", std::nullopt},
      {"empty", "", std::nullopt, "Safe mode was requested."},
      {"blank", " \n\t", std::nullopt, "Safe mode was requested."},
      {"reason", "You asked for safe mode.\n", std::nullopt, "You asked for safe mode."},
      {"with failure", "", "The panel 1.2 is broken: it didn't start within 12 s\n",
       "Safe mode was requested. Last problem: The panel 1.2 is broken: it didn't start within 12 s"},
      {"blank failure", "R", "  ", "R"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Markers are files, so those of the previous row would still count here.
    clear_safe_mode();
    if (c.safe) write_safe_mode(*c.safe);
    if (c.failure) write_failure_marker(*c.failure);
    EXPECT_EQ(read_safe_mode(), c.expected);
  }
  clear_safe_mode();
  EXPECT_FALSE(std::filesystem::exists(run + "/safe-mode"));
  EXPECT_FALSE(std::filesystem::exists(run + "/shell-failure"));
  // The folder must be open to its owner alone.
  EXPECT_EQ(std::filesystem::status(run).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

}  // namespace
}  // namespace wendro::shell
