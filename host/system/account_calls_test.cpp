#include "host/system/account_calls.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "base/file_io.hpp"
#include "host/system/testsupport/private_system_bus.hpp"
#include "host/system/testsupport/program_on_path.hpp"
#include "testing/test_env.hpp"

namespace wendro::host::system {
namespace {

const std::string kAdminMessage =
    "That needs an administrator's password, and the password prompt was cancelled or couldn't "
    "be shown.";

TEST(BusctlFailure, MessageForTheUser) {
  struct Case {
    const char* stderr_text;
    std::string message;
  };
  // The third row is trimmed first and then loses both prefixes; the fourth has no known prefix
  // and passes unchanged.
  const Case cases[] = {
      {"Call failed: Not authorized\n", kAdminMessage},
      {"Call failed: Interactive authentication required. Authentication is required",
       kAdminMessage},
      {"  Call failed: Call failed: No such user\n", "No such user"},
      {"Failed to connect to bus: No such file or directory",
       "Failed to connect to bus: No such file or directory"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stderr_text);
    EXPECT_EQ(busctl_failure_message(c.stderr_text), c.message);
  }
  EXPECT_EQ(strip_helper_prefix("root-helper: root-helper: gone"), "gone");
  // Only leading prefixes go; one behind "E: " stays.
  EXPECT_EQ(strip_helper_prefix("E: root-helper: x"), "E: root-helper: x");
}

/// Waits on a main loop for one job outcome.
JobOutcome await_job(const std::function<void(JobDone)>& start) {
  // A null context means the default one, the same that the outcomes are posted to. `done` has to
  // fire from inside the loop: a quit before g_main_loop_run would be lost and the wait would
  // never end.
  GMainLoop* loop = g_main_loop_new(nullptr, false);
  std::optional<JobOutcome> outcome;
  start([&](JobOutcome result) {
    outcome = std::move(result);
    g_main_loop_quit(loop);
  });
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  // Holds a value here, since only the callback that fills it quits the loop.
  return *outcome;
}

std::string message_of(const JobOutcome& outcome) {
  return outcome.ok() ? std::string("ok") : outcome.error().to_string();
}

class AccountServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bus = testsupport::PrivateSystemBus::start(dir_.path(), log(), {"ada=", "bob="});
    ASSERT_TRUE(bus.ok()) << bus.error().to_string();
    bus_ = std::move(*bus);
  }
  std::string log() const { return dir_ / "accounts.log"; }
  // A log that can't be read counts as empty, so "" also stands for no setter having been
  // recorded.
  std::string recorded() {
    auto text = base::read_file(log());
    return text ? *text : std::string();
  }

  testing::TempDir dir_;
  // Declared after dir_ and so destroyed before it, while the directory with the log still exists.
  std::unique_ptr<testsupport::PrivateSystemBus> bus_;
};

TEST_F(AccountServiceTest, SettersReachTheUser) {
  EXPECT_TRUE(set_account_property("bob", "SetRealName", "Robert B").ok());
  EXPECT_EQ(recorded(), "SetRealName bob Robert B missing\n");
}

TEST_F(AccountServiceTest, Refusals) {
  auto unknown = set_account_property("zed", "SetRealName", "Z");
  // The lookup itself fails here, and its message reaches the caller without "Call failed: ".
  EXPECT_EQ(message_of(unknown), "Failed to look up user with name: zed");
  // With this file beside the log the setter is refused, although the lookup of ada still
  // succeeds.
  ASSERT_TRUE(base::write_file_atomic(log() + ".deny", "").ok());
  EXPECT_EQ(message_of(set_account_property("ada", "SetRealName", "A")), kAdminMessage);
  // Neither the failed lookup nor the refused setter left a line.
  EXPECT_EQ(recorded(), "");
}

TEST_F(AccountServiceTest, WorkerOutcomeComesBackOnTheMainLoop) {
  auto outcome = await_job([](JobDone done) {
    run_account_call([] { return set_account_property("ada", "SetRealName", "Ada L"); }, done);
  });
  EXPECT_TRUE(outcome.ok()) << message_of(outcome);
  auto thrown = await_job([](JobDone done) {
    run_account_call([]() -> JobOutcome { throw std::runtime_error("boom"); }, done);
  });
  // The exception's own text, "boom", is dropped for the fixed message.
  EXPECT_EQ(message_of(thrown), "failed");
}

/// A lookup reply without any quote ends the job before a second call.
TEST(AccountLookup, ReplyWithoutObjectPath) {
  testing::TempDir dir;
  ::mkdir((dir / "bin").c_str(), 0755);
  // This busctl logs its arguments and exits with 0, so the call succeeds and only the missing
  // quotes stop the job.
  ASSERT_TRUE(base::write_file_atomic(
                  dir / "bin/busctl",
                  "#!/bin/sh\necho \"$*\" >> '" + dir / "calls" + "'\necho 'o nothing'\n", 0755)
                  .ok());
  // Copied into a string because the setenv below may invalidate the pointer getenv returned.
  std::string old_path = ::getenv("PATH");
  ::setenv("PATH", (dir / "bin:" + old_path).c_str(), 1);
  auto outcome = set_account_property("ada", "SetIconFile", "/x.png");
  // Runs at once, while PATH names a directory without busctl, so that PATH is restored before any
  // check.
  auto missing = [&] {
    ::setenv("PATH", (dir / "none").c_str(), 1);
    return set_account_property("ada", "SetIconFile", "/x.png");
  }();
  ::setenv("PATH", old_path.c_str(), 1);
  EXPECT_EQ(message_of(outcome), "AccountsService doesn't know ada");
  // One line proves that no setter followed the lookup.
  EXPECT_EQ(*base::read_file(dir / "calls"),
            "--system --allow-interactive-authorization=yes call org.freedesktop.Accounts "
            "/org/freedesktop/Accounts org.freedesktop.Accounts FindUserByName s ada\n");
  EXPECT_EQ(message_of(missing), "couldn't run busctl: No such file or directory");
}

class HelperJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // `shift` drops the argument placed before those in `args`, so `$1` is the job's first one.
    // The echo case exits with 7 unless the exact input arrives on standard input.
    pkexec_.emplace(dir_.path(), "pkexec", R"(#!/bin/sh
shift
case "$1" in
  ok) echo 'E: looks bad but'; exit 0 ;;
  prefixed) echo 'root-helper: root-helper: ada is the last administrator' >&2; exit 1 ;;
  cancel) exit 126 ;;
  echo) read -r line; [ "$line" = "pw word" ] || exit 7 ;;
esac
)");
    ASSERT_TRUE(pkexec_->installed());
  }
  std::string job(std::vector<std::string> args, std::optional<std::string> input = {}) {
    return message_of(await_job([&](JobDone done) { run_helper_job(args, input, done); }));
  }
  testing::TempDir dir_;
  std::optional<testsupport::ProgramOnPath> pkexec_;  ///< dropped first: PATH comes back
};

TEST_F(HelperJobTest, Outcomes) {
  // The exit code alone decides: a line starting with "E:" does not make code 0 a failure.
  EXPECT_EQ(job({"ok"}), "ok");
  EXPECT_EQ(job({"prefixed"}), "ada is the last administrator");
  // Exit code 126 gets a fixed text, as the script prints nothing.
  EXPECT_EQ(job({"cancel"}), "the password prompt was cancelled or refused");
  EXPECT_EQ(job({"echo"}, std::string("pw word\n")), "ok");
  ::setenv("PATH", (dir_ / "none").c_str(), 1);
  // The start fails before there is a stream, yet the outcome still comes through the main loop,
  // or await_job would hang.
  EXPECT_EQ(job({"ok"}), "couldn't run pkexec: No such file or directory");
}

}  // namespace
}  // namespace wendro::host::system
