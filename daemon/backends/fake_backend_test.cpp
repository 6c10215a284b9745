/*
 * Checks the fake backend by what comes out of it: reply texts, piece sizes, pauses and
 * cancellation. Streaming tests go through stream(), which runs fake_backend and records the
 * pieces and the final outcome, while tests of exact reply texts call fake_reply directly on
 * prompts built by change_prompt(). One test takes the longer way through run_model, to show that
 * the fake form of a backend gives the same text. Tests that stream a creation reply first set
 * WENDRO_FAKE_DELAY_MS under an EnvGuard, as that variable sets the pause between pieces.
 */
#include "daemon/backends/fake_backend.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "daemon/backends/env_guard_test_util.hpp"
#include "daemon/backends/model_round.hpp"
#include "daemon/backends/text_util.hpp"

namespace wendro::daemon::backends {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx. The ellipsis
// is the bytes E2 80 A6, of which only E2 counts. Piece sizes are set in characters, so
// text.size() would be too large for a piece that holds one.
std::size_t chars(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

/// A change prompt as the jobs build it: current files, then the request.
std::string change_prompt(const std::string& request, const std::string& page,
                          const std::string& manifest = "", const std::string& styles = "") {
  std::string out = "<app_id>notes</app_id>\n";
  auto current = [&](const char* path, const std::string& text) {
    // An empty text leaves its block out altogether, which is how a case gives the backend a
    // prompt without a page. Otherwise one line end is put on either side of the text, and
    // current_file_from_prompt takes these two off again.
    if (!text.empty()) {
      out +=
          "<wendro-current path=\"" + std::string(path) + "\">\n" + text + "\n</wendro-current>\n";
    }
  };
  current("manifest.toml", manifest);
  current("src/index.html", page);
  current("src/style.css", styles);
  out += "<wendro-current path=\"x\">\n</wendro-current>\n";  // a change prompt even without files
  // The request argument starts inside the opening tag: it brings the kind attribute, the closing
  // bracket and then the words of the request. A marker word must come after that bracket to be
  // part of the request's text.
  out += "<request " + request + "</request>\n";
  return out;
}

// Keeps the pieces apart so that their sizes can be checked; text() joins them in order of
// arrival.
struct Streamed {
  std::vector<std::string> pieces;
  RoundOutcome outcome;
  std::string text() const {
    std::string all;
    for (const auto& p : pieces) all += p;
    return all;
  }
};

Streamed stream(const std::string& user, const CancelToken& cancel = CancelToken(),
                std::function<void()> after_first = nullptr) {
  // The outcome starts as an error, so a run that never set it could not pass for a reply.
  Streamed s{{}, ModelError::other("not run")};
  ProgressSink sink = [&](ModelProgress p) {
    // std::get throws if the progress is of another kind than TextPiece, so an unexpected kind
    // fails the test instead of being skipped.
    s.pieces.push_back(std::get<TextPiece>(p).text);
    // Runs within the sink call, before fake_backend gets control back. A cancel made here is
    // therefore already set when the pause after the first piece begins.
    if (s.pieces.size() == 1 && after_first) after_first();
  };
  s.outcome = fake_backend(ModelRequest{"fake", "low", "system", user}, 1, sink, cancel);
  return s;
}

// Streams both creation replies and checks that the placeholders were filled in. The id is trimmed
// of the blanks inside its tag, and a prompt without the tag falls back to the id "app", named
// "App". The delay is 0 because these replies run to many pieces, each followed by a pause by
// default.
TEST(FakeBackend, CreationReplies) {
  testing::EnvGuard env;
  env.set("WENDRO_FAKE_DELAY_MS", "0");
  struct Case {
    const char* name;
    std::string prompt;
    std::string id, app_name;
    bool nettest;
  };
  const Case cases[] = {
      {"network test by id", "<app_id> net-nettest-1 </app_id>", "net-nettest-1", "Net Nettest 1",
       true},
      {"no app id", "make something", "app", "App", false},
      {"editor", "<app_id>my-notes</app_id>", "my-notes", "My Notes", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Streamed s = stream(c.prompt);
    ASSERT_TRUE(std::holds_alternative<ModelReply>(s.outcome));
    const auto& reply = std::get<ModelReply>(s.outcome);
    EXPECT_EQ(reply.stop_reason, "end_turn");
    EXPECT_EQ(reply.input_tokens + reply.output_tokens, 0u);
    EXPECT_EQ(reply.cost_usd, 0);
    std::string text = s.text();
    EXPECT_THAT(text, HasSubstr("id = \"" + c.id + "\""));
    EXPECT_THAT(text, HasSubstr("name = \"" + c.app_name + "\""));
    EXPECT_THAT(text, Not(HasSubstr("{ID}")));
    EXPECT_THAT(text, Not(HasSubstr("{NAME}")));
    EXPECT_THAT(text, HasSubstr("clipboard = false\n"));
    EXPECT_THAT(text, HasSubstr("wendro://sdk/wendro.css"));
    EXPECT_THAT(text, HasSubstr("wendro://sdk/wendro.js"));
    if (c.nettest) {
      EXPECT_THAT(text, HasSubstr("wendro.net.fetch(url)"));
      EXPECT_THAT(text, HasSubstr("<wendro-note>A fake network test app.</wendro-note>"));
      EXPECT_THAT(text, Not(HasSubstr("src/style.css")));
    } else {
      EXPECT_THAT(text, HasSubstr("wendro.storage.get(\"text\")"));
      EXPECT_THAT(text, HasSubstr("wendro.storage.set(\"text\", area.value)"));
      EXPECT_THAT(text, HasSubstr("<wendro-file path=\"src/style.css\">"));
      EXPECT_THAT(text, HasSubstr("class=\"spacer\""));
    }
    // Pieces of 48 characters, the last one shorter.
    ASSERT_GT(s.pieces.size(), 2u);
    // The loop leaves out the last piece, which may be shorter: 100 characters would come as 48,
    // 48 and 4. The size check before it ensures that there are full pieces to look at.
    for (std::size_t i = 0; i + 1 < s.pieces.size(); ++i) ASSERT_EQ(chars(s.pieces[i]), 48u);
    EXPECT_LE(chars(s.pieces.back()), 48u);
    EXPECT_TRUE(is_valid_utf8(s.pieces[0]));
  }
}

// Compares whole replies, so a line end gained or lost in an edited file fails too. The repair
// case covers both error scripts, one of them on a line ending in CR LF. BREAK_SHELL contains the
// word BREAK, so the longer marker has to be tried first, or its request would get the plain
// breaking script.
TEST(FakeBackend, ChangeReplies) {
  const std::string page = "<html><body>\n<p>hi</p>\n</body></html>";
  const std::string manifest = "id = \"notes\"\n\n[permissions]\nclipboard = false\n";
  struct Case {
    const char* name;
    std::string prompt;
    std::string want;
  };
  const Case cases[] = {
      {"repair strips both error lines",
       change_prompt("kind=\"repair\">fix it",
                     "<p>a</p>\n<script>throw new Error(\"fake broken mutation\");</script>\r\n"
                     "<p>b</p>\n<script>setTimeout(() => { throw new Error(\"fake runtime "
                     "error\"); }, 3000);</script>\n<p>c</p>"),
       "<wendro-file path=\"src/index.html\">\n<p>a</p>\n<p>b</p>\n<p>c</p>\n</wendro-file>\n"
       "<wendro-note>Fake repair: removed the failing script</wendro-note>\n"},
      {"BREAK_SHELL before BREAK", change_prompt("kind=\"change\">BREAK_SHELL please", page),
       "<wendro-file path=\"src/index.html\">\n<html><body>\n<p>hi</p>\n"
       "<script>if (window.__wendroShell) throw new Error(\"fake broken mutation (shell "
       "only)\");</script>\n</body></html>\n</wendro-file>\n"
       "<wendro-note>Fake change that breaks the real shell</wendro-note>\n"},
      {"BREAK without a page", change_prompt("kind=\"change\">BREAK it", ""),
       "<wendro-file path=\"src/index.html\">\n\n<script>throw new Error(\"fake broken "
       "mutation\");</script>\n\n</wendro-file>\n"
       "<wendro-note>Fake change that breaks on load</wendro-note>\n"},
      {"CLIPBOARD flips the existing key",
       change_prompt("kind=\"change\">CLIPBOARD", page, manifest),
       "<wendro-file path=\"manifest.toml\">\nid = \"notes\"\n\n[permissions]\nclipboard = "
       "true\n\n</wendro-file>\n<wendro-note>Fake change that asks for the "
       "clipboard</wendro-note>\n"},
      {"improve by default",
       change_prompt("kind=\"improve\">nicer", page, manifest, "body { margin: 0; }"),
       "<wendro-file path=\"src/style.css\">\nbody { margin: 0; }\n/* fake improve */\nbody {\n"
       "  outline: 6px solid var(--wendro-accent, var(--shell-accent, #8b6cff));\n"
       "  outline-offset: -6px;\n}\n\n</wendro-file>\n"
       "<wendro-note>Fake improve: an accent frame</wendro-note>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fake_reply(c.prompt).text, c.want);
    EXPECT_TRUE(fake_reply(c.prompt).change);
  }
  // Markers are only read from the request, and MARKDOWN comes before CLIPBOARD.
  std::string both = fake_reply(change_prompt("kind=\"change\">CLIPBOARD and MARKDOWN", page)).text;
  EXPECT_THAT(both, HasSubstr("<wendro-file path=\"src/index.html\">"));
  EXPECT_THAT(both, HasSubstr("<script src=\"markdown-preview.js\"></script>\n</body>"));
  EXPECT_LT(both.find("src/index.html"), both.find("src/markdown-preview.js"));
  EXPECT_THAT(both, HasSubstr("<wendro-note>Fake change: Markdown preview</wendro-note>"));
  EXPECT_THAT(fake_reply(change_prompt("kind=\"change\">RUNTIME", page)).text,
              HasSubstr("fake runtime error"));
  EXPECT_THAT(fake_reply(change_prompt("kind=\"change\">BADURL", page)).text,
              HasSubstr("<script src=\"https://"));
  // The checklist brings its own smoke test, which adds a task with Enter in its form.
  std::string checklist = fake_reply(change_prompt("kind=\"change\">a CHECKLIST", page)).text;
  EXPECT_THAT(checklist, HasSubstr("<script src=\"checklist.js\"></script>\n</body>"));
  EXPECT_LT(checklist.find("src/checklist.js"), checklist.find("tests/smoke.json"));
  EXPECT_THAT(checklist, HasSubstr("{\"key\": \"Enter\"}"));
  EXPECT_THAT(checklist, HasSubstr("<wendro-note>Fake change: a checklist</wendro-note>"));
}

// TOML allows a table to be defined once and a key once per table, so blindly appending a second
// permissions table would spoil the manifest. A missing key goes directly under the existing
// header, which keeps it out of the window table that follows. A clipboard key in another table
// does not count as the permission.
TEST(FakeBackend, ClipboardKeepsTheManifestValid) {
  struct Case {
    const char* name;
    std::string manifest, want;
  };
  const Case cases[] = {
      {"no permissions table", "id = \"a\"\n", "id = \"a\"\n\n[permissions]\nclipboard = true\n"},
      {"table without the key", "id = \"a\"\n\n[permissions]\nfiles = \"own\"\n\n[window]\n",
       "id = \"a\"\n\n[permissions]\nclipboard = true\nfiles = \"own\"\n\n[window]\n"},
      {"key spelt without spaces", "[permissions]\nclipboard=false\n",
       "[permissions]\nclipboard = true\n"},
      {"key in another table only", "[window]\nclipboard = 1\n",
       "[window]\nclipboard = 1\n\n[permissions]\nclipboard = true\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(manifest_with_clipboard(c.manifest), c.want);
  }
}

TEST(FakeBackend, ChangeRepliesComeInPiecesOf64) {
  Streamed s = stream(change_prompt("kind=\"improve\">x", "<body></body>"));
  // With a single piece the loop below would check nothing, so the reply must be longer than 64
  // characters.
  ASSERT_GT(s.pieces.size(), 1u);
  for (std::size_t i = 0; i + 1 < s.pieces.size(); ++i) EXPECT_EQ(chars(s.pieces[i]), 64u);
}

// A whole number with an optional plus sign is taken, 0 included. Unset, empty, negative,
// non-numeric and sign-only values give 12, as does the 23-digit number, which is too large for 64
// bits.
TEST(FakeBackend, DelayFromTheEnvironment) {
  struct Case {
    std::optional<std::string> value;
    long ms;
  };
  const Case cases[] = {{std::nullopt, 12}, {"0", 0},     {"+7", 7},
                        {"-5", 12},         {"abc", 12},  {"", 12},
                        {"+", 12},          {"250", 250}, {"99999999999999999999999", 12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    testing::EnvGuard env;
    env.set("WENDRO_FAKE_DELAY_MS", c.value);
    EXPECT_EQ(fake_creation_delay().count(), c.ms);
  }
}

// The pause is ten seconds and the cancel comes from the sink during the first piece. One recorded
// piece then shows that the token is looked at before the second is sent, and the outcome must be
// the cancelled error rather than a shortened reply.
TEST(FakeBackend, CancelDuringAPauseStopsBeforeTheNextPiece) {
  testing::EnvGuard env;
  env.set("WENDRO_FAKE_DELAY_MS", "10000");
  CancelToken cancel;
  Streamed s = stream("<app_id>a</app_id>", cancel, [&] { cancel.cancel(); });
  EXPECT_EQ(std::get<ModelError>(s.outcome), ModelError::cancelled());
  EXPECT_EQ(s.pieces.size(), 1u);
}

TEST(FakeBackend, ServesRoundsOfTheFakeForm) {
  testing::EnvGuard env;
  env.set("WENDRO_FAKE_DELAY_MS", "0");
  std::string text;
  RoundOutcome out = run_model(
      ModelRequest{"ignored", "ignored", "s", "<app_id>x</app_id>"}, 3, Backend{FakeBackend{}},
      [&](ModelProgress p) { text += std::get<TextPiece>(p).text; }, CancelToken());
  ASSERT_TRUE(std::holds_alternative<ModelReply>(out));
  // Equal text means that cutting into pieces neither lost nor repeated a character at a boundary.
  EXPECT_EQ(text, fake_reply("<app_id>x</app_id>").text);
}

// Pins the edge cases: inner line ends of a file stay, a block without its closing tag counts as
// absent, and the last closing body tag is the one used. Each dash turns into a space even when
// two meet, hence the double space for "a--b".
TEST(FakeBackend, PromptHelpers) {
  EXPECT_EQ(current_file_from_prompt("<wendro-current path=\"a\">\nx\ny\n</wendro-current>", "a"),
            "x\ny");
  EXPECT_EQ(current_file_from_prompt("<wendro-current path=\"a\">\nx", "a"), std::nullopt);
  EXPECT_EQ(current_file_from_prompt("nothing", "a"), std::nullopt);
  EXPECT_EQ(insert_before_body("<body>a</body>b</body>", "S"), "<body>a</body>bS\n</body>");
  EXPECT_EQ(app_name_from_id("my-notes"), "My Notes");
  EXPECT_EQ(app_name_from_id("a--b"), "A  B");
}

}  // namespace
}  // namespace wendro::daemon::backends
