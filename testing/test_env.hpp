#pragma once

#include <string>

namespace wendro::testing {

/// The folder that holds the built programs side by side (build/bin, or its staged copy).
std::string bin_dir();
/// The root of the source tree (or its staged copy): data folders and fixtures.
std::string source_dir();
/// A program of the tree, by name, from `bin_dir`.
std::string program(const std::string& name);

/// A temporary folder removed with its contents when dropped.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace wendro::testing
