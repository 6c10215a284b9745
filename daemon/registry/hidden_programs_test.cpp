// Which of the system's programs a sandbox hides: those that exist beside the shell's programs,
// never the host program the sandbox runs.
#include "daemon/registry/hidden_programs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "daemon/registry/testing/registry_test_util.hpp"
#include "testing/test_env.hpp"

namespace wendro::daemon::registry {
namespace {

// The comparison includes order, which is that of first appearance: the first sibling, then the
// known names in its folder. With bin/wendro-shell first, the result runs wendro-shell, wendrod,
// wendroctl, and the second sibling adds nothing new.
TEST(HiddenPrograms, ExistingProgramsBesideTheShellButNotTheHost) {
  testing::TempDir tmp;
  const std::string bin = tmp / "bin";
  // wlopm is a file in the same folder but not a known name, so its absence from the expected
  // lists shows that a neighbour isn't hidden just for lying there.
  for (const char* name : {"wendrod", "wendroctl", "wendro-shell", "wendro-host", "wlopm"}) {
    test::write_file(bin + "/" + name, "program");
  }
  // A folder by a program's name is not a program.
  std::filesystem::create_directories(bin + "/wendro-greeter");

  struct Case {
    std::string name;
    std::array<std::string, 2> siblings;
    // The path other/wendro-host is never created, so that case also covers a host with no file
    // behind it.
    std::string host;
    std::vector<std::string> hidden;
  };
  const std::vector<Case> cases = {
      {"host beside the daemon",
       {bin + "/wendro-shell", bin + "/wendroctl"},
       bin + "/wendro-host",
       {bin + "/wendro-shell", bin + "/wendrod", bin + "/wendroctl"}},
      {"host elsewhere: the one beside is hidden too",
       {bin + "/wendro-shell", bin + "/wendroctl"},
       tmp / "other/wendro-host",
       {bin + "/wendro-shell", bin + "/wendrod", bin + "/wendroctl", bin + "/wendro-host"}},
      {"host named with another spelling of its path",
       {bin + "/wendro-shell", bin + "/wendroctl"},
       tmp / "./bin//wendro-host",
       {bin + "/wendro-shell", bin + "/wendrod", bin + "/wendroctl"}},
      {"programs named without a folder", {"wendro-shell", "wendroctl"}, bin + "/wendro-host", {}},
      {"folder without the programs",
       {tmp / "none/wendro-shell", tmp / "none/wendroctl"},
       bin + "/wendro-host",
       {}},
  };
  for (const auto& c : cases) {
    // The trace names the failing case, since EXPECT_EQ lets the loop carry on with the rest.
    SCOPED_TRACE(c.name);
    auto state = core::new_state({}, tmp / "apps", tmp / "data", "", c.host, c.siblings,
                                 backends::Backend{backends::FakeBackend{}});
    EXPECT_EQ(programs_to_hide(*state), c.hidden);
  }
}

}  // namespace
}  // namespace wendro::daemon::registry
