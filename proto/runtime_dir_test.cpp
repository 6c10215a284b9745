/*
 * Runs the folder and socket checks against real files in temporary folders. The folder tests
 * cover creation, narrowing and each refusal, comparing the complete error text and the mode left
 * on disk. The socket test follows a client's order: no file, a listening socket, then a
 * connection to it. Cases that need a different owner give a file away with chown, so they run
 * only as root.
 */
#include "proto/runtime_dir.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "base/unique_fd.hpp"
#include "testing/test_env.hpp"

namespace wendro::proto {
namespace {

// Any id other than the tester's would do; expected messages get its name from `describe_user`, so
// they hold whether or not the system names it.
constexpr uid_t kNobody = 65534;

// Uses lstat so that a link would show its own mode, and keeps the set-id and sticky bits so that
// a stray one fails the comparison.
mode_t mode_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(EnsurePrivateDir, CreatesWithParents) {
  testing::TempDir root;
  const std::string dir = root / "a/b/wendro";
  ASSERT_TRUE(ensure_private_dir(dir));
  EXPECT_EQ(mode_of(dir), 0700u);
  // Parents made on the way get the same narrow mode as the last folder.
  EXPECT_EQ(mode_of(root / "a"), 0700u);
  // A second call finds it in order.
  ASSERT_TRUE(ensure_private_dir(dir));
}

TEST(EnsurePrivateDir, NarrowsAWiderMode) {
  testing::TempDir root;
  const std::string dir = root / "wendro";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  // A separate chmod, because the umask cuts the mode given to mkdir: with umask 022, 0777 would
  // arrive as 0755.
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  ASSERT_TRUE(ensure_private_dir(dir));
  EXPECT_EQ(mode_of(dir), 0700u);
}

TEST(EnsurePrivateDir, RefusesWhatIsNotOurFolder) {
  testing::TempDir root;
  const std::string target = root / "elsewhere";
  // The target would pass every check by itself, so a refusal of the link can come only from its
  // being a link.
  ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
  const std::string link = root / "link";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  const std::string file = root / "file";
  std::ofstream(file) << "x";

  struct Case {
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {link, "it is a symbolic link"},
      {file, "it is not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto status = ensure_private_dir(c.path);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().to_string(), "unsafe runtime folder " + c.path + ": " + c.reason);
  }
}

TEST(EnsurePrivateDir, RefusesAnotherOwnersFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  testing::TempDir root;
  const std::string dir = root / "wendro";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  // Wide open on purpose: had the code narrowed the mode before checking the owner, the last
  // expectation would see 0700.
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  ASSERT_EQ(::chown(dir.c_str(), kNobody, kNobody), 0);
  auto status = ensure_private_dir(dir);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().to_string(), "unsafe runtime folder " + dir + ": it belongs to " +
                                            describe_user(kNobody) + ", not to you");
  // Left as it was: the mode of another user's folder is not ours to change.
  EXPECT_EQ(mode_of(dir), 0777u);
}

TEST(EnsureRuntimeDir, UsesTheRuntimeFolder) {
  testing::TempDir root;
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // Copied, because the pointer from getenv may no longer be valid after setenv.
  const std::string before = saved ? saved : "";
  ::setenv("XDG_RUNTIME_DIR", root.path().c_str(), 1);
  auto dir = ensure_runtime_dir();
  // Restored before the assertions, since a failing ASSERT leaves the test at once and would pass
  // the changed variable on to later tests.
  if (saved) {
    ::setenv("XDG_RUNTIME_DIR", before.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  ASSERT_TRUE(dir) << dir.error().to_string();
  EXPECT_EQ(*dir, root / "wendro");
  EXPECT_EQ(mode_of(*dir), 0700u);
}

TEST(DescribeUser, NameAndNumber) {
  EXPECT_EQ(describe_user(0), "root (uid 0)");
  // Larger than a signed 32-bit number can hold, so it also shows that the id is printed as
  // unsigned. The test relies on no account having this id.
  EXPECT_EQ(describe_user(4000000000u), "uid 4000000000");
}

base::UniqueFd listen_on(const std::string& path) {
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The extra byte copies the terminating NUL; path and NUL together must fit in sun_path, which
  // is 108 bytes on Linux.
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::listen(fd.get(), 4), 0);
  return fd;
}

TEST(CheckSocket, OwnerAndPeer) {
  testing::TempDir root;
  const std::string path = root / "s.sock";
  EXPECT_TRUE(check_socket_owner(path)) << "a missing socket is left to the connect";

  base::UniqueFd listener = listen_on(path);
  EXPECT_TRUE(check_socket_owner(path));

  base::UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // The connect succeeds without an accept, because the kernel queues it in the listener's
  // backlog.
  ASSERT_EQ(::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  EXPECT_TRUE(check_socket_peer(client.get(), path));

  if (::geteuid() == 0) {
    // Changes the owner of the socket file only; the process that listens stays the same.
    ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    auto status = check_socket_owner(path);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().to_string(),
              path + " belongs to " + describe_user(kNobody) + ", not to you");
  }
}

}  // namespace
}  // namespace wendro::proto
