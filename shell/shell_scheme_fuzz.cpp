// Any request address: the scheme answers without crashing and never serves a file outside
// the fixed root.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "shell/shell_scheme.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string root = [] {
    std::string dir = std::filesystem::temp_directory_path() / "wendro-shell-fuzz/root";
    std::filesystem::create_directories(dir);
    return dir;
  }();
  std::string uri = "wendro://shell/" + std::string(reinterpret_cast<const char*>(data), size);
  // The root is empty: nothing may ever be found.
  if (wendro::shell::serve_shell_file(uri, root).status != 404) std::abort();
  return 0;
}
