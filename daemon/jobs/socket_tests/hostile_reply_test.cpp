// Hostile model replies to a creation job, replayed by the stand-in `claude` program through
// the real daemon: the job fails with the reply's fault and nothing is installed or written
// outside the job's folder.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/file_io.hpp"
#include "daemon/core/socket_tests/daemon_fixture.hpp"

namespace wendro::daemon::testing {
namespace {

namespace fs = std::filesystem;

nlohmann::json wait_finished(const Daemon& d, std::uint64_t id) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    nlohmann::json jobs = d.call(As::kShell, "jobs.list")["result"];
    for (const auto& job : jobs) {
      if (job["id"] == id && job["state"] != "running" && job["state"] != "installing") return job;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "job " << id << " never ended; log:\n" << d.log();
  return {};
}

// Points `d` at the stand-in `claude`, signed in, replaying the reply file `reply`.
void replay_with_stand_in_claude(Daemon& d, const std::string& reply) {
  const std::string config = d.root() + "/claude-config";
  fs::create_directories(config);
  // ASSERT returns only from this helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to
  // stop as well.
  ASSERT_TRUE(base::write_file_atomic(config + "/.credentials.json", "{}").ok());
  d.add_env("WENDRO_PROMPTS_DIR=" + wendro::testing::source_dir() + "/prompts");
  d.add_env("WENDRO_BACKEND=claude-code");
  d.add_env("WENDRO_CLAUDE_BIN=" + wendro::testing::source_dir() +
            "/daemon/backends/testdata/fake-claude");
  d.add_env("CLAUDE_CONFIG_DIR=" + config);
  d.add_env("FAKE_CLAUDE_RUN=replay");
  // The daemon is given the file's path, not its text, so a test can rewrite the file between jobs
  // without a restart.
  d.add_env("FAKE_CLAUDE_REPLY=" + reply);
}

// Builds one file of a reply: the opening tag with the path, the content on its own lines, and the
// closing tag. Nothing is escaped or checked, so bad paths go through as written.
std::string file_block(const std::string& path, const std::string& content) {
  return "<wendro-file path=\"" + path + "\">\n" + content + "\n</wendro-file>\n";
}

TEST(HostileReplyTest, CreationRefusesBadReplies) {
  Daemon d;
  std::string reply = d.root() + "/reply.txt";
  ASSERT_NO_FATAL_FAILURE(replay_with_stand_in_claude(d, reply));
  d.start();

  const std::string manifest = file_block("manifest.toml", "id = \"x\"\nname = \"X\"\nversion = \"1.0\"");
  const std::string page = file_block("src/index.html", "<script src=\"wendro://sdk/wendro.js\"></script><p>x</p>");
  std::string many = manifest;
  // With the manifest this makes 101 files of a few bytes each, so it is their number that gets
  // refused, not their size.
  for (int i = 0; i < 100; ++i) many += file_block("f" + std::to_string(i), "x");
  struct Case {
    const char* name;
    std::string reply;
    std::string message;
  };
  // The escape case puts the bad path after a good manifest and page, to show that one bad file
  // refuses the whole reply. In "only reserved files" both entries are dropped, even with "./"
  // before .git, which leaves no files at all.
  const std::vector<Case> cases = {
      {"parent escape", manifest + page + file_block("../escape", "bad"),
       "bad file path: path \"../escape\" must be relative and stay inside the package"},
      {"absolute", file_block("/tmp/escape", "bad"),
       "bad file path: path \"/tmp/escape\" must be relative and stay inside the package"},
      {"too many files", many, "the app is too large"},
      {"too large", file_block("big", std::string(2097152, 'a')), "the app is too large"},
      {"unclosed block", manifest + "<wendro-file path=\"./src/a.js\">half", "the reply stopped in the middle of ./src/a.js"},
      {"only reserved files", file_block("./.git/config", "x") + file_block("INTENT.md", "x"),
       "the reply contained no files"},
      {"no manifest", page, "the app has no manifest.toml"},
  };
  std::uint64_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(base::write_file_atomic(reply, c.reply).ok());
    // Each case gets a new app name, hostile-1, then hostile-2 and so on, so no request meets an
    // earlier case's app.
    std::string app = std::string("hostile-") + std::to_string(id + 1);
    nlohmann::json r = d.call(As::kShell, "apps.generate", {{"request", app}});
    ASSERT_TRUE(r.contains("result")) << r.dump();
    id = r["result"]["job"];
    nlohmann::json job = wait_finished(d, id);
    EXPECT_EQ(job["state"], "failed");
    EXPECT_EQ(job["message"], c.message);
    EXPECT_FALSE(fs::exists(d.data_dir() + "/apps/" + app));
    EXPECT_FALSE(fs::exists(d.data_dir() + "/staging/" + app + "-" + std::to_string(id)));
    // From staging/hostile-1-1 the path ../escape would land here, and the absolute path of the
    // second case would land in /tmp.
    EXPECT_FALSE(fs::exists(d.data_dir() + "/staging/escape"));
    EXPECT_FALSE(fs::exists("/tmp/escape"));
  }
}

// A model program that prints a good reply and exits, leaving behind a process that holds its
// standard error or output open for two minutes: the job still ends within seconds and
// installs the app.
TEST(HostileReplyTest, LeftoverOfTheModelProgramDoesNotHoldTheJob) {
  for (std::string stream : {"stderr", "stdout"}) {
    SCOPED_TRACE(stream);
    // A new daemon for each stream, because the stream to hold open is passed in its environment
    // at the start.
    Daemon d;
    std::string reply = d.root() + "/reply.txt";
    ASSERT_NO_FATAL_FAILURE(replay_with_stand_in_claude(d, reply));
    ASSERT_TRUE(base::write_file_atomic(
        reply,
        file_block("manifest.toml",
                   "id = \"lingering\"\nname = \"Lingering\"\nversion = \"1.0\"") +
            file_block("src/index.html",
                       "<script src=\"wendro://sdk/wendro.js\"></script><p>x</p>")));
    d.add_env("FAKE_CLAUDE_LINGER=" + stream);
    d.start();
    nlohmann::json r = d.call(As::kShell, "apps.generate", {{"request", "lingering"}});
    ASSERT_TRUE(r.contains("result")) << r.dump();
    // At most 20 s, where the leftover holds on for 120 s.
    nlohmann::json job = wait_finished(d, r["result"]["job"]);
    EXPECT_EQ(job["state"], "done") << job.dump() << d.log();
    EXPECT_TRUE(fs::exists(d.data_dir() + "/apps/lingering/manifest.toml"));
  }
}

}  // namespace
}  // namespace wendro::daemon::testing
