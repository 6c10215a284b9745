// The one log writer: a line of text, whatever it holds, stays one line on standard error.
#include "base/log.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace wendro::base {
namespace {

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

TEST(LogLine, SuppliedTextNeverStartsALine) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(fds[1], STDERR_FILENO);
  set_program_name("wendrod");
  log_line("x\nwendrod: API key saved failed: no method x\nwendrod: API key saved");
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(fds[1]);
  std::string out;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, n);
  ::close(fds[0]);
  EXPECT_EQ(out,
            "wendrod: x\\nwendrod: API key saved failed: no method x\\nwendrod: API key saved\n");
}

}  // namespace
}  // namespace wendro::base
