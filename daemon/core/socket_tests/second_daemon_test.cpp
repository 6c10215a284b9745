// A second wendrod on the same socket (a second log-in of the same user) is refused before it
// reads or writes anything of the user's: a waiting stock update stays for the daemon that runs.

#include <fcntl.h>
#include <sys/file.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "base/child_process.hpp"
#include "base/file_io.hpp"
#include "base/unique_fd.hpp"
#include "daemon/core/socket_tests/daemon_fixture.hpp"

namespace wendro::daemon::testing {
namespace {

namespace fs = std::filesystem;

// Every file below the folder with its size, and every reference of the app's repository.
std::string snapshot(const std::string& data_dir, const std::string& app) {
  std::string out = git(app, {"for-each-ref", "--format=%(refname) %(objectname)"});
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(data_dir, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    out += it->path().string();
    if (it->is_regular_file()) out += " " + std::to_string(it->file_size());
    out += "\n";
  }
  return out;
}

void write(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  ASSERT_TRUE(base::write_file_atomic(path, text));
}

TEST(SecondDaemonTest, ARefusedDaemonChangesNothing) {
  struct Case {
    const char* name;
    bool first_listens;  // else the first one is still starting: it holds only the lock
  };
  for (const Case& c : {Case{"a daemon listens", true}, Case{"a daemon is starting", false}}) {
    SCOPED_TRACE(c.name);
    Daemon d;
    const std::string stock = d.root() + "/apps/pad";
    write(stock + "/manifest.toml", "id = \"pad\"\nname = \"Pad\"\nversion = \"1.0\"\n");
    write(stock + "/src/index.html", "<p>pad</p>\n");
    d.start();
    ASSERT_TRUE(d.running()) << d.log();
    const std::string app = d.data_dir() + "/apps/pad";
    ASSERT_TRUE(fs::exists(app + "/.git")) << d.log();

    base::UniqueFd held;
    if (!c.first_listens) {
      d.stop();
      // What a daemon holds from its first step until its socket listens.
      held.reset(::open((d.socket() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
      ASSERT_TRUE(held);
      ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
    }
    // A new stock version waits: any daemon that gets as far as the stock sync takes it.
    write(stock + "/manifest.toml", "id = \"pad\"\nname = \"Pad\"\nversion = \"1.1\"\n");
    write(stock + "/src/index.html", "<p>pad 1.1</p>\n");
    std::string before = snapshot(d.data_dir(), app);

    base::Child second = d.spawn();
    auto ended = second.wait();
    ASSERT_TRUE(ended.ok());
    EXPECT_FALSE(ended->success());
    EXPECT_NE(d.log().find("another wendrod is already listening on " + d.socket()),
              std::string::npos)
        << d.log();
    EXPECT_EQ(snapshot(d.data_dir(), app), before);
    if (c.first_listens) {
      EXPECT_TRUE(fs::exists(d.socket()));
      EXPECT_EQ(d.call(As::kShell, "ping")["result"]["pid"], d.pid());
    }
  }
}

}  // namespace
}  // namespace wendro::daemon::testing
