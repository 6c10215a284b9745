#pragma once

// For tests: a stand-in for a program the code under test runs by name.

#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "base/file_io.hpp"

namespace wendro::host::system::testsupport {

/// Puts the folder `dir`/bin first on PATH, holding the script `script` as the program `name`,
/// until dropped. Dropping gives PATH back as it was, also when a test changed it meanwhile.
class ProgramOnPath {
 public:
  ProgramOnPath(const std::string& dir, const std::string& name, const std::string& script) {
    const char* path = ::getenv("PATH");
    old_path_ = path ? path : "";
    ::mkdir((dir + "/bin").c_str(), 0755);
    installed_ = base::write_file_atomic(dir + "/bin/" + name, script, 0755).ok();
    ::setenv("PATH", (dir + "/bin:" + old_path_).c_str(), 1);
  }
  ~ProgramOnPath() { ::setenv("PATH", old_path_.c_str(), 1); }
  ProgramOnPath(const ProgramOnPath&) = delete;
  ProgramOnPath& operator=(const ProgramOnPath&) = delete;

  /// Whether the script was written.
  bool installed() const { return installed_; }

 private:
  std::string old_path_;
  bool installed_ = false;
};

}  // namespace wendro::host::system::testsupport
