// A stand-in for wendro-host in the registry's tests. It writes its arguments and environment
// to the file named by STUB_HOST_RECORD (one "arg:" or "env:" line each, the line it read from
// --token-fd as "token:", its open descriptors as "fds:", then "done"), then
// exits with STUB_HOST_EXIT (default 0) after sleeping STUB_HOST_SLEEP_MS.
#include <dirent.h>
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
  // The token line on the descriptor of --token-fd, and which other descriptors it was given.
  std::string token;
  int token_fd = -1;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--token-fd") token_fd = std::atoi(argv[i + 1]);
  }
  if (token_fd >= 0) {
    char c;
    while (::read(token_fd, &c, 1) == 1 && c != '\n') token.push_back(c);
  }
  std::string fds;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    int own = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
      fds += std::string(fds.empty() ? "" : " ") + entry->d_name;
    }
    ::closedir(dir);
  }
  if (!path.empty()) {
    std::ofstream out(path + ".tmp");
    for (int i = 0; i < argc; ++i) out << "arg:" << argv[i] << "\n";
    for (char** e = environ; *e; ++e) out << "env:" << *e << "\n";
    out << "token:" << token << "\n";
    out << "fds:" << fds << "\n";
    out << "done\n";
    out.close();
    ::rename((path + ".tmp").c_str(), path.c_str());
  }
  const char* sleep_ms = ::getenv("STUB_HOST_SLEEP_MS");
  if (sleep_ms) std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(sleep_ms)));
  const char* code = ::getenv("STUB_HOST_EXIT");
  return code ? std::atoi(code) : 0;
}
