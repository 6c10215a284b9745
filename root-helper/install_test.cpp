// Stages the install of this build and checks the helper and its polkit action.

#include <gtest/gtest.h>

#include <filesystem>

#include "base/child_process.hpp"
#include "base/file_io.hpp"
#include "testing/test_env.hpp"

namespace {

// Runs the real install step into a temporary folder and examines the result there, so the
// machine's own folders stay untouched.
TEST(RootHelperInstall, HelperAndPolkitActionAreStaged) {
  wendro::testing::TempDir stage;
  wendro::base::ChildSpec spec;
  spec.argv = {WENDRO_TEST_CMAKE, "--install", WENDRO_TEST_BUILD_DIR};
  // DESTDIR is put in front of each absolute install path. The files are therefore found under
  // stage.path(), while the policy's text must hold the path without that prefix.
  spec.env_overrides = {"DESTDIR=" + stage.path()};
  spec.out = wendro::base::Stdio::kNull;
  auto run = wendro::base::run_captured(std::move(spec));
  ASSERT_TRUE(run.ok());
  ASSERT_TRUE(run->status.success()) << run->status.describe();
  const std::string helper_path = std::string(WENDRO_TEST_LIBEXEC) + "/wendroshell/root-helper";
  auto helper = std::filesystem::status(stage.path() + helper_path);
  EXPECT_EQ(helper.type(), std::filesystem::file_type::regular);
  EXPECT_NE(helper.permissions() & std::filesystem::perms::owner_exec,
            std::filesystem::perms::none);
  // The helper's test program must not be installed beside it.
  EXPECT_FALSE(std::filesystem::exists(stage.path() + helper_path + "-test"));
  auto policy = wendro::base::read_file(stage.path() + WENDRO_TEST_DATADIR +
                                        "/polkit-1/actions/org.wendroshell.root-helper.policy");
  ASSERT_TRUE(policy.ok());
  // pkexec picks the action whose annotation matches the program's path, so this must equal the
  // installed location exactly.
  EXPECT_NE(policy->find("<annotate key=\"org.freedesktop.policykit.exec.path\">" + helper_path +
                         "</annotate>"),
            std::string::npos);
  EXPECT_NE(policy->find("<allow_active>auth_admin</allow_active>"), std::string::npos);
  EXPECT_NE(policy->find("<allow_any>no</allow_any>"), std::string::npos);
}

}  // namespace
