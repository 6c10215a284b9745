// A window host makes itself undumpable, and the kernel then hides its program file from the
// daemon when no sandbox stands between them. Its frame calls must still be a frame's, and a
// process that is not the host must not become one in its place.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/file_io.hpp"
#include "daemon/core/socket_tests/daemon_fixture.hpp"

namespace wendro::daemon::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string stand_in() {
  const char* path = std::getenv("WENDRO_TEST_FRAME_HOST");
  return path ? path : wendro::testing::bin_dir() + "/../tests/daemon_frame_stand_in";
}

std::string wait_for_file(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(path)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto text = base::read_file(path);
  return text ? *text : std::string();
}

TEST(FrameClass, AnUndumpableHostIsStillTheFrameOfItsWindow) {
  struct Case {
    const char* name;
    const char* sandbox;
    bool other_is_refused;  ///< the host's child, another process with its program and token
  };
  // In a sandbox the daemon sees every program file, and the frame class follows the program;
  // the token alone then decides what a frame may do.
  const Case cases[] = {{"sandboxed", "1", false}, {"without a sandbox", "false", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Daemon daemon;
    std::string app = daemon.root() + "/apps/notes";
    ASSERT_TRUE(write_notes_app(app));
    // A display socket for the sandbox to bind; nothing draws on it.
    ASSERT_TRUE(base::write_file_atomic(daemon.root() + "/run/wayland-test", ""));
    daemon.add_env("WENDRO_HOST_BIN=" + stand_in());
    daemon.add_env("WENDRO_SANDBOX=" + std::string(c.sandbox));
    daemon.add_env("WAYLAND_DISPLAY=wayland-test");
    daemon.start();
    ASSERT_TRUE(daemon.running()) << daemon.log();

    json launched = daemon.call(As::kShell, "apps.launch", {{"id", "notes"}});
    ASSERT_TRUE(launched.contains("result")) << launched.dump() << daemon.log();
    std::string out = daemon.data_dir() + "/data/notes/webkit/";
    ASSERT_EQ(wait_for_file(out + "done"), "done\n") << daemon.log();

    EXPECT_NE(wait_for_file(out + "hello-reply").find(R"("result":{"app_id":"notes")"),
              std::string::npos)
        << daemon.log();
    std::string frame = wait_for_file(out + "frame-reply");
    EXPECT_NE(frame.find(R"("id":1)"), std::string::npos) << frame;
    EXPECT_EQ(frame.find("-32003"), std::string::npos) << frame;
    std::string other = wait_for_file(out + "other-reply");
    EXPECT_EQ(other.find("only the OS frame can change apps") != std::string::npos,
              c.other_is_refused)
        << other;
  }
}

}  // namespace
}  // namespace wendro::daemon::testing
