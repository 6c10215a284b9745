/*
 * Runs same_path over a table of path pairs and compares each answer with the expected one.
 */
#include "daemon/core/peer.hpp"

#include <gtest/gtest.h>

namespace wendro::daemon::core {
namespace {

TEST(PeerTest, PathsCompareByComponents) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // The ".." row expects false because links and ".." stay unresolved; the "bin/" row because a
  // relative path never equals an absolute one.
  Case cases[] = {
      {"/usr/bin/wendro-host", "/usr/bin/wendro-host", true},
      {"/usr//bin/./wendro-host", "/usr/bin/wendro-host", true},
      {"/usr/bin/wendro-host/", "/usr/bin/wendro-host", true},
      {"/usr/lib/../bin/wendro-host", "/usr/bin/wendro-host", false},
      {"bin/wendro-host", "/usr/bin/wendro-host", false},
      {"/opt/wendroctl", "/usr/bin/wendroctl", false},
      {"/usr/bin/wendroctl", "/usr/bin/wendroctl2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(same_path(c.a, c.b), c.same);
  }
}

}  // namespace
}  // namespace wendro::daemon::core
