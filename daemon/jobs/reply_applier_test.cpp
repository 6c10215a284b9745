/*
 * Runs ReplyApplier on real temporary folders and checks both what it reports and what is on disk
 * afterwards. Replies are built as tagged text, so the parser, the path checks and the file
 * operations are tested together. A sibling folder named outside serves as a tripwire: links in
 * the work folder point to it, and it must stay unchanged. Several tests feed one applier more
 * than once, because its lists, counters and name carry over between calls.
 */
#include "daemon/jobs/reply_applier.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/file_io.hpp"
#include "testing/test_env.hpp"

namespace wendro::daemon::jobs {
namespace {

namespace fs = std::filesystem;

std::string file_block(const std::string& path, const std::string& content) {
  return "<wendro-file path=\"" + path + "\">\n" + content + "\n</wendro-file>\n";
}

struct Fixture {
  // Must stay the first member: members are initialised in declaration order, and the two paths
  // below are built from it.
  testing::TempDir root;
  std::string work = root / "work";
  std::string outside = root / "outside";
  Fixture() {
    fs::create_directories(work);
    fs::create_directories(outside);
  }
};

TEST(ReplyApplierTest, HostileRepliesAreRefused) {
  struct Case {
    const char* name;
    std::string reply;
    std::string error;  // empty: the call succeeds
    std::vector<std::string> written;
  };
  // Three outcomes are mixed here: paths that fail the call with an exact message, reserved paths
  // that are skipped while the call succeeds with nothing written, and good paths that are listed
  // in normalised form.
  const std::vector<Case> cases = {
      {"parent escape", file_block("../x", "bad"),
       "bad file path: path \"../x\" must be relative and stay inside the package", {}},
      {"nested escape", file_block("src/../../x", "bad"),
       "bad file path: path \"src/../../x\" must be relative and stay inside the package", {}},
      {"absolute", file_block("/x", "bad"),
       "bad file path: path \"/x\" must be relative and stay inside the package", {}},
      {"empty", file_block("", "bad"), "bad file path: empty path", {}},
      {"only dots", file_block("./", "bad"), "bad file path: empty path", {}},
      {"dot git config", file_block("./.git/config", "bad"), "", {}},
      {"git below a folder", file_block("src/.git/HEAD", "bad"), "", {}},
      {"intent log", file_block("INTENT.md", "bad"), "", {}},
      {"intent log dotted", file_block(".//INTENT.md", "bad"), "", {}},
      {"gitignore", file_block(".gitignore", "bad"), "", {}},
      {"normalised path listed", file_block("./src//a.js", "ok"), "", {"src/a.js"}},
      {"rewrite listed once", file_block("a", "1") + file_block("a", "2"), "", {"a"}},
      {"linked folder", file_block("linked/x", "bad"), "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so a file left by one cannot hide or cause a failure in the
    // next.
    Fixture f;
    ASSERT_EQ(::symlink(f.outside.c_str(), (f.work + "/linked").c_str()), 0);
    ReplyApplier applier(f.work, true);
    auto result = applier.apply_text(c.reply);
    // Handled by name because its empty error field would otherwise mean success. The call must
    // fail when the walk meets the link, but the message ends in the system's own error text, so
    // only the failure and the untouched target are checked.
    if (std::string(c.name) == "linked folder") {
      ASSERT_FALSE(result.ok());
      EXPECT_TRUE(fs::is_empty(f.outside));
      continue;
    }
    if (c.error.empty()) {
      // GoogleTest evaluates the streamed message only when the check fails, so error() is not
      // called on a success.
      EXPECT_TRUE(result.ok()) << result.error().to_string();
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().to_string(), c.error);
    }
    EXPECT_EQ(applier.written(), c.written);
    EXPECT_TRUE(fs::is_empty(f.outside));
    // Both "../x" and "src/../../x", taken from the work folder, would land at this path.
    EXPECT_FALSE(fs::exists(f.root / "x"));
    EXPECT_FALSE(fs::exists(f.work + "/.git"));
    EXPECT_FALSE(fs::exists(f.work + "/INTENT.md"));
  }
}

TEST(ReplyApplierTest, FileLinkIsNotWrittenThrough) {
  Fixture f;
  base::write_file_atomic(f.outside + "/target", "keep").ok();
  ASSERT_EQ(::symlink((f.outside + "/target").c_str(), (f.work + "/a.js").c_str()), 0);
  ReplyApplier applier(f.work, true);
  // The open refuses the link itself, so its truncate flag does not reach the target, which the
  // next check confirms.
  EXPECT_FALSE(applier.apply_text(file_block("a.js", "bad")).ok());
  EXPECT_EQ(*base::read_file(f.outside + "/target"), "keep");
  // A deletion of the link removes nothing outside and lists nothing.
  EXPECT_TRUE(applier.apply_text("<wendro-delete path=\"a.js\"/>").ok());
  // The entry is examined as a link, not as its target, so it is no regular file: the deletion
  // succeeds without removing or listing anything.
  EXPECT_TRUE(applier.deleted().empty());
  EXPECT_TRUE(fs::exists(f.outside + "/target"));
}

TEST(ReplyApplierTest, Limits) {
  {
    SCOPED_TRACE("100 files pass, the 101st (even a rewrite) fails");
    Fixture f;
    ReplyApplier applier(f.work, false);
    std::string reply;
    for (int i = 0; i < 100; ++i) reply += file_block("f" + std::to_string(i), "x");
    ASSERT_TRUE(applier.apply_text(reply).ok());
    EXPECT_EQ(applier.written().size(), 100u);
    // f0 is already listed and would not raise the count, but the count is tested before the
    // search for duplicates, so the full list refuses it.
    auto more = applier.apply_text(file_block("f0", "x"));
    ASSERT_FALSE(more.ok());
    EXPECT_EQ(more.error().to_string(), "the app is too large");
  }
  {
    SCOPED_TRACE("exactly 2 MiB passes, one byte more fails");
    Fixture f;
    ReplyApplier applier(f.work, false);
    // Content is normalised to end in one line break: 2097151 letters + "\n".
    ASSERT_TRUE(applier.apply_text(file_block("big", std::string(2097151, 'a'))).ok());
    auto more = applier.apply_text(file_block("one", ""));
    EXPECT_TRUE(more.ok());  // an empty file adds nothing
    // The total already stands at 2097152, the highest value that passes, so any content at all
    // goes over. The file must then be absent, because the limit is tested before the write.
    auto over = applier.apply_text(file_block("two", "b"));
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().to_string(), "the app is too large");
    EXPECT_FALSE(fs::exists(f.work + "/two"));
  }
}

TEST(ReplyApplierTest, DeletionsNameAndNote) {
  Fixture f;
  base::write_file_atomic(f.work + "/old.js", "x").ok();
  base::write_file_atomic(f.work + "/manifest.toml", "id = \"a\"\n").ok();
  {
    ReplyApplier creating(f.work, false);
    ASSERT_TRUE(creating.apply_text("<wendro-delete path=\"old.js\"/>").ok());
    EXPECT_TRUE(creating.deleted().empty());
    EXPECT_TRUE(fs::exists(f.work + "/old.js"));
  }
  ReplyApplier changing(f.work, true);
  // One reply covers several rules in order: old.js is removed and listed, a missing file is
  // neither an error nor listed, and the dotted manifest path is normalised first and so is still
  // protected. The manifest block then sets the name, and the second note replaces the first.
  ASSERT_TRUE(changing
                  .apply_text("<wendro-delete path=\"old.js\"/><wendro-delete path=\"missing\"/>"
                              "<wendro-delete path=\"./manifest.toml\"/>" +
                              file_block("manifest.toml", "name = \"Notes\"\nid = \"a\"") +
                              "<wendro-note>first</wendro-note><wendro-note>second</wendro-note>")
                  .ok());
  EXPECT_EQ(changing.deleted(), std::vector<std::string>{"old.js"});
  EXPECT_FALSE(fs::exists(f.work + "/old.js"));
  EXPECT_TRUE(fs::exists(f.work + "/manifest.toml"));
  EXPECT_EQ(changing.name(), "Notes");
  EXPECT_EQ(changing.note(), "second");
  // A manifest that does not parse clears the name but is still written.
  ASSERT_TRUE(changing.apply_text(file_block("manifest.toml", "name = = broken")).ok());
  EXPECT_EQ(changing.name(), std::nullopt);
  EXPECT_EQ(*base::read_file(f.work + "/manifest.toml"), "name = = broken\n");
}

TEST(ReplyApplierTest, ProgressCountsCharacters) {
  Fixture f;
  ReplyApplier applier(f.work, false);
  ASSERT_TRUE(applier.apply_text("\u00e9\u00e9 <wendro-file path=\"src/a.js\">abc").ok());
  ReplyProgress p = applier.progress();
  // Characters are counted, not bytes: the two accented letters and the space make 3 although they
  // take 5 bytes in UTF-8. The opening tag has 29 characters and "abc" has 3, which gives 35.
  EXPECT_EQ(p.chars, 3u + 29u + 3u);
  EXPECT_EQ(p.current_file, "src/a.js");
  // A file is listed only once its block is complete and written; until then it shows as the
  // current file alone.
  EXPECT_TRUE(p.files.empty());
  // The closing tag comes in a separate piece, so the parser has to keep the open block between
  // calls.
  ASSERT_TRUE(applier.apply_text("</wendro-file>").ok());
  p = applier.progress();
  EXPECT_EQ(p.current_file, std::nullopt);
  EXPECT_EQ(p.files, std::vector<std::string>{"src/a.js"});
}

}  // namespace
}  // namespace wendro::daemon::jobs
