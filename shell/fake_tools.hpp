#pragma once

// For tests: stand-ins for the system's programs, first on PATH.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/file_io.hpp"
#include "testing/test_env.hpp"

namespace wendro::shell {

using namespace std::chrono_literals;

// A folder of stand-ins for the system's programs, first on PATH; each records its arguments,
// one line per call, in calls.log.
class FakeTools {
 public:
  FakeTools() : old_path_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    setenv("PATH", (dir_.path() + ":" + old_path_).c_str(), 1);
  }
  ~FakeTools() { setenv("PATH", old_path_.c_str(), 1); }
  void add(const std::string& name, const std::string& body = "exit 0") {
    const std::string path = dir_ / name;
    EXPECT_TRUE(base::write_file_atomic(
        path, "#!/bin/sh\necho \"" + name + " $*\" >> '" + (dir_ / "calls.log") + "'\n" + body + "\n",
        0755));
  }
  /// The calls so far, once there are at least `lines` of them (or after 2 s); with 0, at once.
  std::string calls(std::size_t lines) const {
    // Detached programs finish on their own time.
    for (int i = 0; i < 100 && lines > 0; ++i) {
      auto text = base::read_file(dir_ / "calls.log");
      if (text && static_cast<std::size_t>(std::count(text->begin(), text->end(), '\n')) >= lines) {
        return *text;
      }
      std::this_thread::sleep_for(20ms);
    }
    auto text = base::read_file(dir_ / "calls.log");
    return text ? *text : std::string();
  }
  const testing::TempDir& dir() const { return dir_; }

 private:
  testing::TempDir dir_;
  std::string old_path_;
};

}  // namespace wendro::shell
