/*
 * Turns the command line into a running filter: arguments are parsed, the process is prepared, the
 * listening socket is made and announced, and control then stays in serve until it returns. Errors
 * from these steps travel up as results to filter_main, which prints them on standard error and
 * turns them into exit status 1.
 */
#include "wayland-filter/filter_main.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <iostream>

#include "base/log.hpp"
#include "wayland-filter/filter_server.hpp"

namespace wendro::wayland_filter {
namespace {

struct Options {
  std::string listen;
  std::string upstream;
  int parent_fd = -1;
};

// Reads the arguments as pairs of option and value; a repeated option overwrites the earlier
// value.
base::Result<Options> parse(const std::vector<std::string>& args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg != "--listen" && arg != "--upstream" && arg != "--parent-fd") {
      return base::Error("unknown argument " + arg + "\n" + kUsage);
    }
    if (i + 1 == args.size()) return base::Error(arg + " needs a value");
    const std::string& value = args[++i];
    if (arg == "--listen") {
      options.listen = value;
    } else if (arg == "--upstream") {
      options.upstream = value;
    } else {
      // Requiring the number to end where the value ends turns away "3x". "-1" parses but is
      // refused, so -1 keeps meaning that the option was not given.
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), options.parent_fd);
      if (ec != std::errc() || end != value.data() + value.size() || options.parent_fd < 0) {
        return base::Error("--parent-fd: not a descriptor number: " + value);
      }
    }
  }
  if (options.listen.empty() || options.upstream.empty()) return base::Error(kUsage);
  return options;
}

// Each client costs two descriptors and whatever it has in flight; the soft limit of a
// session (often 1024) is far below what the client cap allows for.
void raise_descriptor_limit() {
  rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

base::Status run(const std::vector<std::string>& args) {
  WENDRO_TRY_ASSIGN(Options options, parse(args));
  ::signal(SIGPIPE, SIG_IGN);
  raise_descriptor_limit();
  FilterServerOptions server;
  server.upstream = options.upstream;
  if (options.parent_fd >= 0) {
    // Besides keeping the descriptor from later programs, this fails when the number is not an
    // open descriptor, so ownership is taken only of one that exists.
    if (::fcntl(options.parent_fd, F_SETFD, FD_CLOEXEC) < 0) {
      return base::errno_error("--parent-fd " + std::to_string(options.parent_fd), errno);
    }
    server.parent = base::UniqueFd(options.parent_fd);
  }
  WENDRO_TRY_ASSIGN(base::UniqueFd listener, listen_at(options.listen));
  // Whoever started us waits for this line before it hands the socket to anyone.
  std::cout << "ready" << std::endl;
  // Replacing standard output gives up this process's hold on the pipe or file it was started
  // with. If /dev/null cannot be opened, output stays where it was.
  base::UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (null) ::dup2(null.get(), STDOUT_FILENO);
  return serve(std::move(listener), std::move(server));
}

}  // namespace

int filter_main(const std::vector<std::string>& args) {
  auto status = run(args);
  if (!status) {
    std::cerr << base::error_report(status.error());
    return 1;
  }
  return 0;
}

}  // namespace wendro::wayland_filter
