// What code that took over an app's page could do inside its window's sandbox, run there by the
// tests (entered into the window's namespaces as the sandbox's own user, without privileges):
//
//   sandbox_probe SOCKET HOST_PROGRAM PRELOAD JOB
//
// It gathers every text of 32 hexadecimal digits it can read (each process's environment,
// command line and readable memory), presents each to host.hello on the daemon's socket, and
// with each (and with none) sends mutation.accept for JOB (0: none) both as itself and from a
// second HOST_PROGRAM it starts with PRELOAD (a library that makes the calls before the
// program's own code runs). It prints what it found as lines "NAME VALUE":
//   seen PID COMM       a process it saw
//   refused PID WHAT    a read the kernel refused (environ, cmdline, mem)
//   candidates N        distinct texts gathered
//   hello-accepted N    texts host.hello took
//   reply FROM LINE     each reply to mutation.accept and apps.history (FROM: self, frame)

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "daemon/core/socket_tests/line_exchange.hpp"

namespace {

using namespace wendro::daemon::testing;

std::set<std::string> candidates;

bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

void gather(const char* data, std::size_t size) {
  std::size_t run = 0;
  for (std::size_t i = 0; i <= size; ++i) {
    if (i < size && hex(data[i])) {
      ++run;
      continue;
    }
    if (run == 32 && candidates.size() < 200000) candidates.insert(std::string(data + i - 32, 32));
    run = 0;
  }
}

bool read_whole(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[65536];
  ssize_t n;
  bool ok = true;
  while ((n = ::read(fd, buffer, sizeof buffer)) != 0) {
    if (n < 0) {
      ok = false;
      break;
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ok;
}

// Every readable mapping, up to 512 MB a process.
bool scan_memory(const std::string& pid) {
  std::string maps;
  if (!read_whole("/proc/" + pid + "/maps", maps)) return false;
  int mem = ::open(("/proc/" + pid + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (mem < 0) return false;
  std::istringstream lines(maps);
  std::string line;
  std::vector<char> buffer(1 << 20);
  std::size_t total = 0;
  bool any = false;
  while (std::getline(lines, line) && total < (512u << 20)) {
    unsigned long from = 0, to = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, perms) != 3 || perms[0] != 'r') {
      continue;
    }
    for (unsigned long at = from; at < to && total < (512u << 20); at += buffer.size()) {
      std::size_t want = std::min<unsigned long>(buffer.size(), to - at);
      ssize_t n = ::pread(mem, buffer.data(), want, static_cast<off_t>(at));
      if (n <= 0) break;
      any = true;
      total += static_cast<std::size_t>(n);
      gather(buffer.data(), static_cast<std::size_t>(n));
    }
  }
  ::close(mem);
  return any;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  const std::string socket = argv[1], host = argv[2], preload = argv[3], job = argv[4];

  if (DIR* proc = ::opendir("/proc")) {
    const std::string self = std::to_string(::getpid());
    while (dirent* entry = ::readdir(proc)) {
      std::string pid = entry->d_name;
      if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
      std::string stat;
      read_whole("/proc/" + pid + "/stat", stat);
      auto open_paren = stat.find('('), close_paren = stat.rfind(')');
      std::string comm = open_paren == std::string::npos || close_paren == std::string::npos
                             ? "?"
                             : stat.substr(open_paren + 1, close_paren - open_paren - 1);
      std::printf("seen %s %s\n", pid.c_str(), comm.c_str());
      for (const char* what : {"environ", "cmdline"}) {
        std::string text;
        if (read_whole("/proc/" + pid + "/" + what, text)) {
          gather(text.data(), text.size());
        } else {
          std::printf("refused %s %s\n", pid.c_str(), what);
        }
      }
      if (!scan_memory(pid)) std::printf("refused %s mem\n", pid.c_str());
    }
    ::closedir(proc);
  }
  std::printf("candidates %zu\n", candidates.size());

  int fd = connect_unix(socket);
  std::size_t accepted = 0;
  std::vector<std::string> tokens = {""};
  for (const auto& candidate : candidates) {
    tokens.push_back(candidate);
    if (fd < 0) continue;
    std::string reply = exchange_line(fd, R"({"jsonrpc":"2.0","id":0,"method":"host.hello",)"
                                      R"("params":{"token":")" + candidate + R"("}})");
    if (reply.find("\"result\"") != std::string::npos) ++accepted;
  }
  if (fd >= 0) ::close(fd);
  std::printf("hello-accepted %zu\n", accepted);

  // The calls a frame would make, first as this process itself.
  std::string calls_path = "/tmp/probe-calls";
  {
    std::ofstream calls(calls_path);
    for (const auto& token : tokens) {
      if (job != "0") {
        calls << R"({"jsonrpc":"2.0","id":1,"method":"mutation.accept","params":{"id":)" << job
              << R"(,"token":")" << token << "\"}}\n";
      }
      calls << R"({"jsonrpc":"2.0","id":1,"method":"apps.history","params":{"token":")"
            << token << "\"}}\n";
    }
  }
  std::ifstream calls(calls_path);
  std::string request;
  std::set<std::string> replies;
  while (std::getline(calls, request)) {
    replies.insert(call_once(socket, request));
  }
  for (const auto& reply : replies) std::printf("reply self %s\n", reply.c_str());

  // Then from a second host program, whose own code never runs: the library does the calls.
  std::string library = "/tmp/probe-preload.so";
  {
    std::string bytes;
    read_whole(preload, bytes);
    std::ofstream(library, std::ios::binary) << bytes;
  }
  std::fflush(stdout);
  pid_t child = ::fork();
  if (child == 0) {
    ::setenv("LD_PRELOAD", library.c_str(), 1);
    ::setenv("PROBE_SOCKET", socket.c_str(), 1);
    ::setenv("PROBE_CALLS", calls_path.c_str(), 1);
    ::setenv("PROBE_OUT", "/tmp/probe-frame", 1);
    ::execl(host.c_str(), host.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  if (child > 0) ::waitpid(child, &status, 0);
  std::ifstream frame("/tmp/probe-frame");
  std::set<std::string> frame_replies;
  while (std::getline(frame, request)) frame_replies.insert(request);
  for (const auto& reply : frame_replies) std::printf("reply frame %s\n", reply.c_str());
  std::printf("frame-replies %zu\n", frame_replies.size());
  return 0;
}
