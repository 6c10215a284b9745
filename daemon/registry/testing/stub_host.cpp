// A stand-in for wendro-host in the registry's tests. It writes its arguments and environment
// to the file named by STUB_HOST_RECORD (one "arg:" or "env:" line each, then "done"), then
// exits with STUB_HOST_EXIT (default 0) after sleeping STUB_HOST_SLEEP_MS.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

extern char** environ;

int main(int argc, char** argv) {
  const char* record = ::getenv("STUB_HOST_RECORD");
  std::string path = record ? record : "";
  if (path.empty()) {
    // Inside a sandbox the environment is cleared; the record path comes as an argument.
    for (int i = 1; i + 1 < argc; ++i) {
      if (std::string(argv[i]) == "--data-dir") path = std::string(argv[i + 1]) + "/webkit/record";
    }
  }
  if (!path.empty()) {
    std::ofstream out(path + ".tmp");
    for (int i = 0; i < argc; ++i) out << "arg:" << argv[i] << "\n";
    for (char** e = environ; *e; ++e) out << "env:" << *e << "\n";
    out << "done\n";
    out.close();
    ::rename((path + ".tmp").c_str(), path.c_str());
  }
  const char* sleep_ms = ::getenv("STUB_HOST_SLEEP_MS");
  if (sleep_ms) std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(sleep_ms)));
  const char* code = ::getenv("STUB_HOST_EXIT");
  return code ? std::atoi(code) : 0;
}
