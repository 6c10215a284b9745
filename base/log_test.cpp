// The one log writer: a line of text, whatever it holds, stays one line on standard error.
#include "base/log.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace wendro::base {
namespace {

// Backslashes already in the text stay as they are, so a typed "\n" and an escaped line feed look
// the same afterwards. Some literals are split after a hex escape because the escape would
// otherwise take the following "2" or "b" as another hex digit.
TEST(EscapeControls, WritesOutEveryControlCharacter) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"plain text", "listening on /run/user/1000/wendro/wendrod.sock",
       "listening on /run/user/1000/wendro/wendrod.sock"},
      {"line feed", "x\nwendrod: API key saved", "x\\nwendrod: API key saved"},
      {"carriage return and tab", "a\r\nb\tc", "a\\r\\nb\\tc"},
      {"escape and bell", "\x1b[2J\x07", "\\x1b[2J\\x07"},
      {"nul and delete", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
      {"C1 control sequence introducer", "a\xc2\x9b" "2Jb", "a\\u009b2Jb"},
      {"C1 next line", "a\xc2\x85" "b", "a\\u0085b"},
      {"other text after C2 kept", "caf\xc3\xa9 \xc2\xa0\xc2\xa9", "caf\xc3\xa9 \xc2\xa0\xc2\xa9"},
      {"quotes and backslashes kept", "jsonrpc must be \"2.0\" \\n", "jsonrpc must be \"2.0\" \\n"},
      {"lone C2 at the end kept", "a\xc2", "a\xc2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(escape_controls(c.text), c.want);
  }
}

// What log_line writes for `line`.
std::string logged(std::string_view line) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  // Keeps the real standard error so it can be put back after the call.
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(fds[1], STDERR_FILENO);
  set_program_name("wendrod");
  std::string out;
  // Reads while `log_line` writes, so output larger than the pipe's buffer could not block the
  // writer for good.
  std::thread reader([&] {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, n);
  });
  log_line(line);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(fds[1]);
  // The reader stops at end of file, which comes only once both write ends are gone: restoring
  // standard error drops one and closing fds[1] the other. Joining earlier would hang.
  reader.join();
  ::close(fds[0]);
  return out;
}

TEST(LogLine, ALongLineIsCutWithItsLengthShown) {
  const std::string note = "\u2026 (";
  struct Case {
    const char* name;
    std::string line;
    std::size_t kept;  // bytes of the line's text written before the note
  };
  const std::vector<Case> cases = {
      {"at the bound", std::string(kMaxLogLine, 'a'), kMaxLogLine},
      {"one byte over", std::string(kMaxLogLine + 1, 'a'), kMaxLogLine},
      {"a megabyte", std::string(1 << 20, 'a'), kMaxLogLine},
      // Escapes count as what they write: 4 bytes for each control character.
      {"control characters", std::string(kMaxLogLine, '\x01'), kMaxLogLine},
      // A character is never split: 3-byte characters stop at the last whole one.
      {"whole characters", [] {
         // The text is 4098 bytes long, the first multiple of 3 above 4096. A cut at 2048 would
         // fall inside a character, so 2046 bytes are kept.
         std::string text;
         while (text.size() <= 2 * kMaxLogLine) text += "\xe2\x82\xac";
         return text;
       }(), kMaxLogLine / 3 * 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = logged(c.line);
    // The prefix takes 9 bytes and the line feed 1, so this keeps `out.size() - 10` below from
    // wrapping around.
    ASSERT_GT(out.size(), 9u);
    std::string text = out.substr(9, out.size() - 10);  // "wendrod: " and "\n"
    // Only the line exactly at the bound comes back whole. The control characters are also 2048
    // bytes long, but escaping makes them 8192, so the check on the first byte sends them on to
    // the cut checks.
    if (c.line.size() <= kMaxLogLine && c.line[0] == 'a') {
      EXPECT_EQ(text, c.line);
      continue;
    }
    // The note gives the length of the line as passed in, before escaping: 2048 for the control
    // characters, not 8192.
    std::string want_note = note + std::to_string(c.line.size()) + " bytes)";
    ASSERT_GE(text.size(), want_note.size());
    EXPECT_EQ(text.substr(text.size() - want_note.size()), want_note);
    EXPECT_EQ(text.size() - want_note.size(), c.kept);
  }
}

TEST(Shortened, CutsAClientTextAtWholeCharactersAndShowsItsLength) {
  EXPECT_EQ(shortened("ping", 4), "ping");
  EXPECT_EQ(shortened("pings", 4), "ping\u2026 (5 bytes)");
  // The last character takes bytes 2 and 3, so a limit of 3 would split it; it is dropped whole
  // and 2 bytes remain.
  EXPECT_EQ(shortened("ab\xc3\xa9", 3), "ab\u2026 (4 bytes)");
  EXPECT_EQ(shortened("", 0), "");
}

TEST(LogLine, SuppliedTextNeverStartsALine) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(fds[1], STDERR_FILENO);
  set_program_name("wendrod");
  // The line is short enough to fit in the pipe's buffer, so it can be written first and read
  // afterwards without a second thread.
  log_line("x\nwendrod: API key saved failed: no method x\nwendrod: API key saved");
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(fds[1]);
  std::string out;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, n);
  ::close(fds[0]);
  // One prefix and one real line feed, at the end: both line feeds inside the text arrive as a
  // backslash and an "n".
  EXPECT_EQ(out,
            "wendrod: x\\nwendrod: API key saved failed: no method x\\nwendrod: API key saved\n");
}

}  // namespace
}  // namespace wendro::base
