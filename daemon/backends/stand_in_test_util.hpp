#pragma once

#include <cstdlib>
#include <string>

namespace wendro::daemon::backends::testing {

/// The stand-in `claude` program of the tests: `WENDRO_TEST_CLAUDE` when the test runner
/// passes it, else the one in the source tree this binary was built from.
inline std::string stand_in_claude() {
  if (const char* path = std::getenv("WENDRO_TEST_CLAUDE"); path != nullptr && *path != '\0') {
    return path;
  }
#ifdef WENDRO_BACKENDS_TESTDATA
  return WENDRO_BACKENDS_TESTDATA "/fake-claude";
#else
  return "";
#endif
}

}  // namespace wendro::daemon::backends::testing
