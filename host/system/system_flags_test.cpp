// wendro-host itself in each system mode, each under a headless cage of its own, with fakes of
// the tools it probes and a picture taken of what it shows.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/child_process.hpp"
#include "base/file_io.hpp"
#include "host/system/testsupport/headless_cage.hpp"
#include "testing/png_colours.hpp"
#include "testing/screen_picture.hpp"
#include "testing/test_env.hpp"

namespace wendro::host::system {
namespace {

using testsupport::wayland_sockets;

// Each mode goes through the same steps: note the existing Wayland sockets, start a cage with the
// host inside, wait for a new socket, take pictures until enough colours appear, check that the
// process still runs, then end it and clear its socket.
TEST(SystemFlags, EachModeShowsItsWindow) {
  const std::string host = testing::program("wendro-host");
  if (!std::filesystem::exists(host)) GTEST_SKIP() << "wendro-host is not part of this build";
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "bin");
  std::filesystem::create_directories(dir / "pkg/DEBIAN");
  // Writes an executable shell script into the bin folder. The assertion leaves only this lambda
  // on failure, so the test itself carries on.
  auto tool = [&](const std::string& name, const std::string& body) {
    ASSERT_TRUE(
        base::write_file_atomic(dir / "bin/" + name, "#!/bin/sh\n" + body + "\n", 0755).ok());
  };
  // One upgradable package gives the updates mode something to list.
  tool("apt", "echo 'bash/stable 5.2.15-2+b3 amd64 [upgradable from: 5.2.15-2]'");
  // Only a call with -J as its first argument prints the disk; other calls print nothing and
  // succeed.
  tool("lsblk",
       "case \"$1\" in -J) echo '{\"blockdevices\":[{\"name\":\"vdb\",\"size\":64023257088,"
       "\"type\":\"disk\",\"ro\":false}]}';; esac");
  tool("findmnt", "exit 0");
  tool("busctl", "exit 1");
  tool("dpkg-query", "exit 1");
  ASSERT_TRUE(base::write_file_atomic(dir / "pkg/DEBIAN/control",
                                      "Package: sample\nVersion: 1\nArchitecture: all\n"
                                      "Maintainer: A <a@b.c>\nDescription: a sample\n")
                  .ok());
  // The package is built with the real dpkg-deb, so the install mode opens a well-formed file.
  base::ChildSpec build;
  build.argv = {"dpkg-deb", "--root-owner-group", "--build", dir / "pkg", dir / "sample.deb"};
  build.out = base::Stdio::kNull;
  ASSERT_TRUE(base::run_captured(build)->status.success());

  const std::string runtime = ::getenv("XDG_RUNTIME_DIR");
  // The fakes' folder comes first, so they win over the installed tools, while programs without a
  // fake, such as cage, are still found.
  const std::string path = dir / "bin:" + std::string(::getenv("PATH"));
  const std::vector<std::vector<std::string>> modes = {
      {"--users"}, {"--updates"}, {"--install-disk"}, {"--install-deb", dir / "sample.deb"}};
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode[0]);
    // Taken before the cage starts, since a new socket is recognised only by its absence from this
    // set.
    auto before = wayland_sockets(runtime);
    base::ChildSpec cage;
    cage.argv = {"cage", "--", host};
    cage.argv.insert(cage.argv.end(), mode.begin(), mode.end());
    cage.env_overrides = {"WLR_BACKENDS=headless", "WLR_RENDERER=pixman",
                          "WLR_LIBINPUT_NO_DEVICES=1", "PATH=" + path, "GDK_BACKEND=wayland"};
    cage.own_process_group = true;
    cage.out = base::Stdio::kNull;
    cage.err = base::Stdio::kNull;
    auto child = base::Child::spawn(cage);
    ASSERT_TRUE(child.ok());
    std::string display;
    const auto started = std::chrono::steady_clock::now();
    // Looks every 50 ms for up to 60 seconds. If the time runs out, display stays empty and the
    // assertion below ends the test.
    while (std::chrono::steady_clock::now() < started + std::chrono::seconds(60) &&
           display.empty()) {
      for (const auto& name : wayland_sockets(runtime)) {
        if (!before.count(name)) display = name;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(display.empty());
    bool shown = false;
    const std::string png = dir / "shot.png";
    const auto painted_by = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The socket exists before the host has painted, so early pictures may be empty. One with at
    // least 8 colours counts as a shown window.
    while (std::chrono::steady_clock::now() < painted_by && !shown) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      shown = testing::take_screen_picture(display, png) && testing::png_colours(png, 5) >= 8;
    }
    EXPECT_TRUE(shown);
    // A status here means that the process has already ended, which a window waiting for its user
    // must not do.
    EXPECT_FALSE(child->try_wait()) << "the window closed by itself";
    child->kill(SIGTERM);
    (void)child->wait();
    // A killed cage may leave its socket behind, and the next one may take the same name.
    std::error_code ignored;
    // With a leftover socket, the next round's set would already hold the name, and a cage reusing
    // it would never be noticed. Errors are ignored because the files may be gone.
    std::filesystem::remove(runtime + "/" + display, ignored);
    std::filesystem::remove(runtime + "/" + display + ".lock", ignored);
  }
}

}  // namespace
}  // namespace wendro::host::system
