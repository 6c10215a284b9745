/*
 * Finds the test programs and data through environment variables, read at each call, and makes and
 * removes temporary folders.
 */
#include "testing/test_env.hpp"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

namespace wendro::testing {
namespace {
std::string required_env(const char* name) {
  const char* value = ::getenv(name);
  if (!value || !*value) throw std::runtime_error(std::string(name) + " is not set; run under ctest");
  return value;
}
}  // namespace

std::string bin_dir() { return required_env("WENDRO_TEST_BIN_DIR"); }
std::string source_dir() { return required_env("WENDRO_TEST_SOURCE_DIR"); }
std::string program(const std::string& name) { return bin_dir() + "/" + name; }

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "wendro-test-XXXXXX").string();
  // mkdtemp fills in the X's in place, so `tmpl` holds the real name only after this.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // Removal errors land here, because an exception leaving a destructor would end the program.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace wendro::testing
