/*
 * Works out who is asking and where facts and tools live, then hands the arguments and any piped
 * input to run_verb. The context has to be filled in first, because it carries the caller's uid
 * and the path prefixes to the verb. Refusals share one function, which writes the reason to
 * stderr and supplies the exit code 1.
 */
#include "root-helper/helper_main.hpp"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>

#include "root-helper/helper_context.hpp"
#include "root-helper/verbs.hpp"

namespace wendro::root_helper {
namespace {

constexpr std::size_t kMaxInput = 4096;

int refuse(const std::string& reason) {
  std::fputs(("root-helper: " + reason + "\n").c_str(), stderr);
  return 1;
}

std::string read_input() {
  std::string input;
  char buffer[512];
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    input.append(buffer, static_cast<std::size_t>(n));
    // The size is checked after appending, so the result can pass the limit by up to one buffer:
    // at most 4096 + 512 = 4608 bytes.
    if (input.size() > kMaxInput) break;
  }
  explicit_bzero(buffer, sizeof buffer);
  return input;
}

}  // namespace

int helper_main(std::vector<std::string> args) {
  HelperContext context;
  const char* pkexec_uid = ::getenv("PKEXEC_UID");
#ifdef WENDRO_ROOT_HELPER_TEST_MODE
  // Test builds only, and only for an unprivileged caller that pkexec did not start: facts
  // and tools then come from a folder of the test's own.
  if (args.size() >= 2 && args[0] == "--test-root") {
    uid_t ruid, euid, suid;
    gid_t rgid, egid, sgid;
    ::getresuid(&ruid, &euid, &suid);
    ::getresgid(&rgid, &egid, &sgid);
    // All three uids count: a setuid start leaves ruid at the caller's own while euid is 0.
    if (ruid == 0 || euid == 0 || suid == 0 || pkexec_uid) {
      return refuse("--test-root is only for unprivileged test runs");
    }
    context.root = args[1];
    context.tools_dir = args[1] + "/bin";
    context.caller = ruid;
    // What remains starts with the verb, just as on a real run; with nothing after the folder, the
    // empty check below refuses.
    args.erase(args.begin(), args.begin() + 2);
    pkexec_uid = nullptr;
  } else
#endif
  {
    if (::geteuid() != 0) return refuse("this needs to run as root, through pkexec");
    if (!pkexec_uid) return refuse("PKEXEC_UID is not set: start me through pkexec");
    std::string_view text(pkexec_uid);
    unsigned long uid = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), uid);
    // from_chars stops at the first character that isn't a digit, so "1000x" parses as 1000 but
    // leaves end short of the text's end.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
      return refuse("PKEXEC_UID isn't a number");
    }
    context.caller = static_cast<uid_t>(uid);
  }
  if (args.empty()) return refuse("no verb given");
  std::string input;
  // For other verbs stdin stays unread, so they don't wait for the caller to close it.
  if (verb_reads_input(args[0])) input = read_input();
  auto status = run_verb(context, args, std::move(input));
  if (!status) return refuse(status.error().to_string());
  return 0;
}

}  // namespace wendro::root_helper
