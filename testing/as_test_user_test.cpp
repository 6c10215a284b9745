#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "testing/test_env.hpp"

namespace wendro::testing {
namespace {

// Compositor tests rely on this: never root, and a private runtime folder of our own.
TEST(AsTestUserTest, RunsUnprivilegedWithPrivateRuntimeDir) {
  EXPECT_NE(::geteuid(), 0u);
  const char* runtime = ::getenv("XDG_RUNTIME_DIR");
  ASSERT_NE(runtime, nullptr);
  struct stat st {};
  ASSERT_EQ(::stat(runtime, &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(::access(bin_dir().c_str(), R_OK | X_OK), 0) << bin_dir();
}

}  // namespace
}  // namespace wendro::testing
