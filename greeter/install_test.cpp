/*
 * Installs the finished build into a temporary directory and checks the files that greetd needs
 * there: the greeter program, the greetd configuration and the systemd drop-in. The text files are
 * checked line by line, so their comments and the order of their lines do not matter.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "accounts/text.hpp"
#include "base/child_process.hpp"
#include "base/file_io.hpp"
#include "greeter/sessions.hpp"
#include "testing/test_env.hpp"

namespace wendro::greeter {
namespace {

// Compares whole lines after trimming, so a setting that is commented out does not count, and
// "ExecStart=" matches only the empty assignment.
bool has_line(const std::string& text, std::string_view line) {
  for (auto l : accounts::split_lines(text)) {
    if (accounts::trim_unicode(l) == line) return true;
  }
  return false;
}

TEST(GreeterInstallTest, StagesTheGreetdFiles) {
  const std::string cmake = WENDRO_TEST_CMAKE;
  const std::string build = WENDRO_TEST_BUILD_DIR;
  testing::TempDir stage;
  base::ChildSpec spec;
  spec.argv = {cmake, "--install", build, "--prefix", "/usr"};
  // DESTDIR goes in front of every absolute install path: /usr/bin becomes usr/bin inside the
  // stage, and the real system stays untouched.
  spec.env_overrides = {"DESTDIR=" + stage.path()};
  spec.out = base::Stdio::kPipe;
  spec.err = base::Stdio::kPipe;
  auto run = base::run_captured(std::move(spec));
  ASSERT_TRUE(run.ok()) << run.error().to_string();
  ASSERT_TRUE(run->status.success()) << run->out << run->err;

  struct stat info {};
  EXPECT_EQ(::stat((stage / "usr/bin/wendro-greeter").c_str(), &info), 0);

  auto config = base::read_file(stage / "etc/greetd/wendroshell.toml");
  ASSERT_TRUE(config.ok()) << config.error().to_string();
  EXPECT_TRUE(has_line(*config, "[terminal]"));
  EXPECT_TRUE(has_line(*config, "vt = 7"));
  EXPECT_TRUE(has_line(*config, "[default_session]"));
  EXPECT_TRUE(has_line(*config, "command = \"cage -s -- wendro-greeter\""));
  EXPECT_TRUE(has_line(*config, "user = \"_greetd\""));
  // greetd's own conffile is never shipped.
  EXPECT_NE(::stat((stage / "etc/greetd/config.toml").c_str(), &info), 0);

  auto dropin = base::read_file(stage / "lib/systemd/system/greetd.service.d/wendroshell.conf");
  ASSERT_TRUE(dropin.ok()) << dropin.error().to_string();
  EXPECT_TRUE(has_line(*dropin, "[Service]"));
  // In systemd an empty ExecStart= clears the command inherited from the unit. Without it the next
  // line would add a second command, which an ordinary service may not have.
  EXPECT_TRUE(has_line(*dropin, "ExecStart="));
  EXPECT_TRUE(has_line(*dropin, "ExecStart=/usr/sbin/greetd --config /etc/greetd/wendroshell.toml"));

  // The session file comes with the shell; when this build installs it, it reads as the
  // stock session.
  GreeterPaths paths;
  paths.sessions_dir = stage / "usr/share/wayland-sessions";
  if (::stat((paths.sessions_dir + "/wendroshell.desktop").c_str(), &info) == 0) {
    auto sessions = list_sessions(paths);
    ASSERT_FALSE(sessions.empty());
    EXPECT_EQ(sessions.front(), (SessionEntry{"WendroShell", {"wendroshell-session"}}));
  }
}

}  // namespace
}  // namespace wendro::greeter
