/*
 * Tests the icon lookup against a shell script that stands in for busctl, so no bus or
 * AccountsService is needed. The fixture puts the script first on PATH, the tests plant reply
 * files for it, and the script's log then shows which queries were made and in what order. Files,
 * replies and log share one temporary folder, so a test with several cases has to clear them
 * between cases.
 */
#include "accounts/icon_lookup.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "base/file_io.hpp"
#include "testing/test_env.hpp"

namespace wendro::accounts {
namespace {

/// A recording `busctl` first on PATH: each run appends its arguments as one line to
/// calls.log and prints the reply scripted for its verb ("call" or "get-property").
class AccountsIconTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // PATH may be unset, and building a string from a null pointer is undefined, hence the
    // fallback to empty text.
    old_path_ = ::getenv("PATH") ? ::getenv("PATH") : "";
    ::mkdir((dir_ / "bin").c_str(), 0755);
    ::mkdir((dir_ / "icons").c_str(), 0755);
    // "$1" is "--system", so the verb to switch on is "$2". The log line is written before the
    // reply file is looked for, so a query that fails with status 1 is still counted. The
    // temporary stream closes at the end of the statement, so the script is complete before it is
    // made executable.
    std::ofstream(dir_ / "bin/busctl") << "#!/bin/sh\n"
                                          "echo \"$*\" >> '" << dir_ / "calls.log" << "'\n"
                                          "case \"$2\" in\n"
                                          "  call) f='" << dir_ / "call.out" << "' ;;\n"
                                          "  *) f='" << dir_ / "prop.out" << "' ;;\n"
                                          "esac\n"
                                          "[ -f \"$f\" ] || exit 1\n"
                                          "cat \"$f\"\n";
    ::chmod((dir_ / "bin/busctl").c_str(), 0755);
    ::setenv("PATH", (dir_ / "bin:" + old_path_).c_str(), 1);
  }
  // PATH belongs to the whole process, so the change would otherwise leak into later tests.
  void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }

  void write(const std::string& name, const std::string& text) {
    ASSERT_TRUE(base::write_file_atomic(dir_ / name, text).ok());
  }
  // A log that cannot be read gives empty text, which the tests take as busctl never having run.
  std::string calls() {
    auto text = base::read_file(dir_ / "calls.log");
    return text ? *text : "";
  }

  testing::TempDir dir_;
  std::string old_path_;
};

TEST_F(AccountsIconTest, StockFileSkipsTheBus) {
  write("icons/ann", "png");
  EXPECT_EQ(find_user_icon(dir_ / "icons", "ann"), dir_ / "icons/ann");
  EXPECT_EQ(calls(), "");
}

TEST_F(AccountsIconTest, AsksAccountsService) {
  write("mine.png", "png");
  struct Case {
    const char* name;
    const char* call_reply;  // null: the call fails
    const char* prop_reply;  // null: the call fails
    std::string expected;    // relative to the test folder
    int busctl_runs;
  };
  // A null reply leaves its file absent, which makes the script exit with 1. One run means the
  // lookup stopped before the property query, as with "o /x", where no quoted object path can be
  // found.
  const Case cases[] = {
      {"icon file named", "o \"/org/freedesktop/Accounts/User1000\"\n", "s \"MINE\"\n",
       "mine.png", 2},
      {"lookup fails", nullptr, nullptr, "icons/ann", 1},
      {"lookup without quote", "o /x\n", "s \"MINE\"\n", "icons/ann", 1},
      {"property fails", "o \"/u\"\n", nullptr, "icons/ann", 2},
      {"empty icon file", "o \"/u\"\n", "s \"\"\n", "icons/ann", 2},
      {"icon file missing", "o \"/u\"\n", "s \"/nonexistent/x.png\"\n", "icons/ann", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink((dir_ / "calls.log").c_str());
    ::unlink((dir_ / "call.out").c_str());
    ::unlink((dir_ / "prop.out").c_str());
    if (c.call_reply) write("call.out", c.call_reply);
    if (c.prop_reply) {
      // The temporary folder is known only at run time, so "MINE" in the table marks where the
      // real path of mine.png goes.
      std::string reply = c.prop_reply;
      auto at = reply.find("MINE");
      if (at != std::string::npos) reply.replace(at, 4, dir_ / "mine.png");
      write("prop.out", reply);
    }
    EXPECT_EQ(find_user_icon(dir_ / "icons", "ann"), dir_ / c.expected);
    std::string log = calls();
    int runs = 0;
    // The script writes one line per run, so counting line feeds counts the runs.
    for (char ch : log) runs += ch == '\n';
    EXPECT_EQ(runs, c.busctl_runs);
    EXPECT_EQ(log.substr(0, log.find('\n')),
              "--system call org.freedesktop.Accounts /org/freedesktop/Accounts "
              "org.freedesktop.Accounts FindUserByName s ann");
    if (c.busctl_runs == 2) {
      // The second query has to carry the object path from the first reply, so the expected path
      // follows that case's reply: User1000 in the first case, "/u" in the others that get this
      // far.
      EXPECT_EQ(log.substr(log.find('\n') + 1),
                "--system get-property org.freedesktop.Accounts " +
                    std::string(std::string(c.call_reply).find("User1000") != std::string::npos
                                    ? "/org/freedesktop/Accounts/User1000"
                                    : "/u") +
                    " org.freedesktop.Accounts.User IconFile\n");
    }
  }
}

}  // namespace
}  // namespace wendro::accounts
