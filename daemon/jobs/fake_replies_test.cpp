// The fake backend's canned replies go through the real reply applier and linter: both
// creation templates lint clean, and change prompts built here pick the fake's changes.

#include <gtest/gtest.h>

#include "daemon/backends/fake_backend.hpp"
#include "daemon/jobs/app_linter.hpp"
#include "daemon/jobs/prompt_assembly.hpp"
#include "daemon/jobs/reply_applier.hpp"
#include "proto/manifest.hpp"
#include "testing/test_env.hpp"

namespace wendro::daemon::jobs {
namespace {

TEST(FakeRepliesTest, CreationTemplatesLintClean) {
  // Each id also serves as the request text, so the message built from it is what selects the
  // template.
  for (std::string id : {"my-notes", "net-nettest-1"}) {
    SCOPED_TRACE(id);
    testing::TempDir dir;
    ReplyApplier applier(dir.path(), false);
    backends::FakeReply reply = backends::fake_reply(create_message(id, id));
    ASSERT_FALSE(reply.change);
    ASSERT_TRUE(applier.apply_text(reply.text).ok());
    ASSERT_TRUE(applier.finish().ok());
    // The lint compares against an empty manifest, so a host that the template asks for counts as
    // new.
    LintResult lint = lint_app(dir.path(), id, proto::Manifest{});
    EXPECT_EQ(lint.problems, std::vector<std::string>{});
    auto manifest = proto::load_manifest(dir.path());
    ASSERT_TRUE(manifest.ok()) << manifest.error().to_string();
    // Warnings are the new network host of the network test only.
    for (const std::string& w : lint.warnings) {
      // A template without warnings passes too: the loop limits what a warning may say but doesn't
      // require one.
      EXPECT_TRUE(w.starts_with("asks for network access to ")) << w;
    }
  }
}

TEST(FakeRepliesTest, ChangeMessagePicksTheMarkedChange) {
  testing::TempDir dir;
  // The created app is the shared starting point of all cases; each case writes its reply into a
  // folder of its own, so no case sees another's changes.
  ReplyApplier creating(dir.path(), false);
  ASSERT_TRUE(creating.apply_text(backends::fake_reply(create_message("pad", "pad")).text).ok());
  struct Case {
    proto::JobKind kind;
    std::string text;
    std::vector<std::string> written;
  };
  // The improve case has no text, so its kind alone must select the style change. With both
  // MARKDOWN and CLIPBOARD in the text the Markdown files are expected, so that marker wins;
  // CLIPBOARD alone leads to manifest.toml.
  const std::vector<Case> cases = {
      {proto::JobKind::kImprove, "", {"src/style.css"}},
      {proto::JobKind::kChange,
       "MARKDOWN and CLIPBOARD",
       {"src/index.html", "src/markdown-preview.js"}},
      {proto::JobKind::kChange, "CLIPBOARD", {"manifest.toml"}},
      {proto::JobKind::kChange,
       "add a CHECKLIST",
       {"src/index.html", "src/checklist.js", "tests/smoke.json"}},
      {proto::JobKind::kRepair, "BREAK in the error text", {"src/index.html"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ChangeInputs in;
    in.id = "pad";
    in.name = "Pad";
    in.version = "1.0.0";
    in.package_dir = dir.path();
    in.kind = c.kind;
    in.text = c.text;
    backends::FakeReply reply = backends::fake_reply(change_message(in));
    EXPECT_TRUE(reply.change);
    testing::TempDir out;
    ReplyApplier changing(out.path(), true);
    ASSERT_TRUE(changing.apply_text(reply.text).ok());
    // The comparison covers order as well as names, so a reply that writes the same files in
    // another sequence fails.
    EXPECT_EQ(changing.written(), c.written);
  }
}

}  // namespace
}  // namespace wendro::daemon::jobs
