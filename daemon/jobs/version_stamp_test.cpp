/*
 * Runs record_new_version on small real git repositories in temporary folders and then checks what
 * it left behind: the manifest, the intent log, the commit message and a tidy working tree. The
 * git helper builds the fixtures and also reads the results, and make_repo gives each repository
 * its first commit. The tests cover the choice of version number, manifests that must be refused,
 * and a log whose last line is unfinished.
 */
#include "daemon/jobs/version_stamp.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/child_process.hpp"
#include "base/file_io.hpp"
#include "proto/manifest.hpp"
#include "testing/test_env.hpp"

namespace wendro::daemon::jobs {
namespace {

std::string git(const std::string& dir, std::vector<std::string> args) {
  // A fixed identity goes on the command line, because git refuses to commit without one and the
  // global settings are switched off below.
  std::vector<std::string> argv = {"git", "-C", dir, "-c", "user.name=t", "-c", "user.email=t@t"};
  argv.insert(argv.end(), args.begin(), args.end());
  base::ChildSpec spec;
  spec.argv = argv;
  // The caller's own git settings (hooks, signing) have no say over the fixture's commits.
  spec.env_overrides = {"GIT_CONFIG_GLOBAL=/dev/null", "GIT_CONFIG_NOSYSTEM=1"};
  spec.out = base::Stdio::kPipe;
  spec.err = base::Stdio::kPipe;
  auto r = base::run_captured(spec);
  // Reports a failed command without stopping the test; its error output becomes the failure text.
  EXPECT_TRUE(r.ok() && r->status.success()) << (r.ok() ? r->err : "");
  return r.ok() ? r->out : "";
}

/// A repository whose one commit holds the manifest text and, when given, an intent log.
void make_repo(const std::string& dir, const std::string& manifest, const char* intent) {
  git(dir, {"init", "-q", "-b", "user"});
  ASSERT_TRUE(base::write_file_atomic(dir + "/manifest.toml", manifest).ok());
  if (intent) {
    // ASSERT returns from this helper only, not from the test that called it.
    ASSERT_TRUE(base::write_file_atomic(dir + "/INTENT.md", intent).ok());
  }
  git(dir, {"add", "-A"});
  git(dir, {"commit", "-q", "-m", "first"});
}

TEST(VersionStampTest, Versions) {
  struct Case {
    const char* name;
    std::string manifest;
    std::string base;
    std::vector<std::string> used;
    std::string expected;
    // Whether the manifest's bytes are expected to change.
    bool rewritten;
  };
  // In the lowered case 1.1 is used, so the bumps pass 1.2, 1.3 and 1.4 and stop at 1.5. In the
  // last case 3.0 is free and stays, but the foreign id still forces a rewrite.
  const std::vector<Case> cases = {
      {"bumped past used", "id = \"notes\"\nname = \"N\"\nversion = \"1.2\"\n", "1.2", {"1.2", "1.3"}, "1.4", true},
      {"raised to a new one kept", "# mine\nid = \"notes\"\nname = \"N\"\nversion = \"2.0\"\n", "1.4", {"1.4"}, "2.0", false},
      {"lowered to a used one", "id = \"notes\"\nname = \"N\"\nversion = \"1.1\"\n", "1.4", {"1.4", "1.3", "1.2", "1.1"}, "1.5", true},
      {"missing version", "id = \"notes\"\nname = \"N\"\n", "1.0", {"1.0"}, "1.1", true},
      {"id changed back", "id = \"other\"\nname = \"N\"\nversion = \"3.0\"\n", "1.0", {"1.0"}, "3.0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    // This log has no final line feed either, so every case also goes through the step that adds
    // one.
    make_repo(dir.path(), c.manifest, "# log");
    auto v = record_new_version(dir.path(), "notes", c.base, c.used, "Did it", "change: use `x`");
    ASSERT_TRUE(v.ok()) << v.error().to_string();
    EXPECT_EQ(*v, c.expected);
    auto manifest = proto::load_manifest(dir.path());
    ASSERT_TRUE(manifest.ok()) << manifest.error().to_string();
    EXPECT_EQ(manifest->version, c.expected);
    EXPECT_EQ(manifest->id, "notes");
    // For the kept version this proves that even the "# mine" comment survived.
    EXPECT_EQ(*base::read_file(dir / "manifest.toml") == c.manifest, !c.rewritten);
    // The request's backticks show up as apostrophes here, but unchanged in the commit message
    // below.
    EXPECT_EQ(*base::read_file(dir / "INTENT.md"),
              "# log\n\n## " + c.expected + " (change)\nRequest: change: use 'x'\nResult: Did it\n");
    // The message ends in one line feed and git log adds another.
    EXPECT_EQ(git(dir.path(), {"log", "-1", "--format=%B"}), "Did it\n\nRequest: change: use `x`\n\n");
    // Empty output means that the manifest and the log both went into the commit.
    EXPECT_EQ(git(dir.path(), {"status", "--porcelain"}), "");
    // The fixture's commit plus exactly one for the version.
    EXPECT_EQ(git(dir.path(), {"rev-list", "--count", "HEAD"}), "2\n");
  }
}

TEST(VersionStampTest, Failures) {
  testing::TempDir dir;
  make_repo(dir.path(), "id = = broken", nullptr);
  // The error must name the parsing step, which tells it apart from a failed read.
  auto v = record_new_version(dir.path(), "notes", "1.0", {}, "s", "improve");
  ASSERT_FALSE(v.ok());
  EXPECT_TRUE(v.error().to_string().starts_with("parsing manifest.toml: ")) << v.error().to_string();
  testing::TempDir linked;
  make_repo(linked.path(), "id = \"notes\"\nversion = \"1\"\n", nullptr);
  std::filesystem::remove(linked / "manifest.toml");
  // The manifest is now a link that leads out of the work folder, and the call has to fail.
  std::filesystem::create_symlink(dir / "manifest.toml", linked / "manifest.toml");
  EXPECT_FALSE(record_new_version(linked.path(), "notes", "1.0", {}, "s", "improve").ok());
}

TEST(VersionStampTest, IntentWithoutFinalLineFeed) {
  testing::TempDir dir;
  make_repo(dir.path(), "id = \"notes\"\nname = \"N\"\nversion = \"1.0\"\n", "# log\nlast line");
  ASSERT_TRUE(record_new_version(dir.path(), "notes", "1.0", {"1.0"}, "Better", "improve").ok());
  // One line feed completes "last line"; the entry's own leading one makes the blank line.
  EXPECT_EQ(*base::read_file(dir / "INTENT.md"),
            "# log\nlast line\n\n## 1.1 (improve)\nRequest: improve\nResult: Better\n");
}

}  // namespace
}  // namespace wendro::daemon::jobs
