/*
 * Checks the choice of the explaining line on plain strings, then whole runs against a shell
 * script that stands in for pkexec. The fixture puts that script on PATH, and the first argument
 * after the helper path selects what it prints, reads and exits with. The run method drains the
 * stream with next until the end and returns the lines, the exit code and whether the exit came
 * last, which the tests compare.
 */
#include "host/system/root_helper_client.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "base/file_io.hpp"
#include "host/system/testsupport/program_on_path.hpp"
#include "testing/test_env.hpp"

namespace wendro::host::system {
namespace {

TEST(RootHelperError, PicksTheExplainingLine) {
  struct Case {
    const char* name;
    int code;
    const char* output;
    const char* message;
  };
  // The rows give the code and output, then the expected line. The two prompt rows have blank
  // output, while the third has code 127 with text and so shows that the code alone doesn't
  // decide. The "two  " row shows that the chosen line keeps its trailing spaces.
  const Case cases[] = {
      {"prompt dismissed", 126, "", "the password prompt was cancelled or refused"},
      {"auth failed, blank output", 127, " \n\t\n", "the password prompt was cancelled or refused"},
      {"127 with output uses the lines", 127, "something\n", "something"},
      {"E: before other lines", 100, "E: broken\nReading lists\n\n", "E: broken"},
      {"the later of two E: lines", 100, "E: first\nE: second\nmore\n", "E: second"},
      {"bare E: counts", 1, "E:\nafter\n", "E:"},
      {"root-helper without colon is a plain line", 1, "root-helper\n", "root-helper"},
      {"root-helper: line", 1, "root-helper: no\nnoise\n", "root-helper: no"},
      {"last non-blank line", 2, "one\ntwo  \n   \n", "two  "},
      {"CRLF dropped", 2, "E: x\r\nother\r\n", "E: x"},
      {"blank output", 3, "\n  \n", "exit 3"},
      {"killed, silent", -1, "", "exit -1"},
      {"start failure line", -1, "couldn't run pkexec: No such file or directory",
       "couldn't run pkexec: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(root_helper_error(c.code, c.output), c.message);
  }
}

/// A fake pkexec first on PATH that plays the scenario named by the verb.
class RootHelperRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The script fails with code 9 unless its first argument is the helper path. The shift then
    // makes the verb the new first argument, so each case sees the arguments as the helper would.
    pkexec_.emplace(dir_.path(), "pkexec", R"(#!/bin/sh
[ "$1" = /usr/libexec/wendroshell/root-helper ] || { echo "bad helper path $1"; exit 9; }
shift
case "$1" in
  both) echo out line; echo err line >&2; exit 0 ;;
  args) shift; for a in "$@"; do echo "[$a]"; done ;;
  crlf) printf 'one\r\ntwo\r\n'; exit 4 ;;
  nonl) printf 'last words'; exit 0 ;;
  binary) printf 'bad \377\376 bytes\n'; head -c 204800 /dev/zero | tr '\0' x; echo; exit 5 ;;
  silent) exit 126 ;;
  killed) kill -9 $$ ;;
  unread) exit 3 ;;
  echo) cat; exit 0 ;;
esac
)");
    ASSERT_TRUE(pkexec_->installed());
  }

  struct Outcome {
    std::vector<std::string> lines;
    // No run reports -2, so a stream that ended without an exit message can't pass for the -1 of a
    // killed helper.
    int code = -2;
    bool exit_last = true;
  };
  Outcome run(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) {
    Outcome outcome;
    auto stream = run_root_helper(args, std::move(input));
    EXPECT_TRUE(stream.ok());
    if (!stream) return outcome;
    bool exited = false;
    while (auto message = (*stream)->next()) {
      // A message that arrives after the exit, whether a line or a second exit, clears the flag.
      if (exited) outcome.exit_last = false;
      if (auto* line = std::get_if<HelperLine>(&*message)) outcome.lines.push_back(line->text);
      if (auto* exit = std::get_if<HelperExit>(&*message)) {
        outcome.code = exit->code;
        exited = true;
      }
    }
    return outcome;
  }

  testing::TempDir dir_;
  std::optional<testsupport::ProgramOnPath> pkexec_;  ///< dropped first: PATH comes back
};

TEST_F(RootHelperRunTest, LinesThenExit) {
  struct Case {
    const char* verb;
    std::vector<std::string> lines;  // sorted when both streams write
    int code;
  };
  const Case cases[] = {
      {"both", {"err line", "out line"}, 0},
      {"crlf", {"one", "two"}, 4},
      {"nonl", {"last words"}, 0},
      {"silent", {}, 126},
      {"killed", {}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verb);
    auto outcome = run({c.verb});
    // Separate threads read the two output pipes, so the order between "out line" and "err line"
    // isn't fixed. Sorting makes the comparison stable.
    std::sort(outcome.lines.begin(), outcome.lines.end());
    EXPECT_EQ(outcome.lines, c.lines);
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_TRUE(outcome.exit_last);
  }
}

TEST_F(RootHelperRunTest, ArgumentsStayWhole) {
  auto outcome = run({"args", "two words", "", "$HOME;rm"});
  // The empty argument survives as "[]", and "$HOME;rm" arrives unexpanded because no shell parses
  // the command line on its way to the script.
  EXPECT_EQ(outcome.lines, (std::vector<std::string>{"[two words]", "[]", "[$HOME;rm]"}));
}

TEST_F(RootHelperRunTest, BinaryLineThenMuchOutputStillEnds) {
  auto outcome = run({"binary"});
  ASSERT_EQ(outcome.lines.size(), 2u);
  // Each of the two ill-formed bytes becomes one U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(outcome.lines[0], "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes");
  // At 8192 bytes a read, this line takes at least 25 reads, and it must still come out as one.
  EXPECT_EQ(outcome.lines[1].size(), 204800u);
  EXPECT_EQ(outcome.code, 5);
}

TEST_F(RootHelperRunTest, StandardInput) {
  auto echoed = run({"echo"}, std::string("secret\n"));
  EXPECT_EQ(echoed.lines, std::vector<std::string>{"secret"});
  // A helper that never reads its input still ends with its own code.
  auto unread = run({"unread"}, std::string(200000, 'p') + "\n");
  // The 200001 bytes exceed the usual 65536-byte Linux pipe buffer, so the writer is still blocked
  // when the helper exits. Its failed write must neither end the test process nor change the code.
  EXPECT_EQ(unread.code, 3);
  EXPECT_TRUE(unread.lines.empty());
}

TEST_F(RootHelperRunTest, MissingPkexecIsAStartError) {
  ::setenv("PATH", (dir_ / "nothing").c_str(), 1);
  // PATH now names only a folder that was not created, so the start itself fails and there is no
  // stream to read.
  auto stream = run_root_helper({"apt-update"});
  ASSERT_FALSE(stream.ok());
}

}  // namespace
}  // namespace wendro::host::system
