#include "greeter/testsupport/private_system_bus.hpp"

#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

namespace wendro::greeter::testsupport {
namespace {

/// Reads up to the first line feed, waiting at most 10 seconds in all.
base::Result<std::string> read_line(int fd) {
  std::string line;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return base::Error("no line within 10 seconds");
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n <= 0) return base::Error("the program ended before its line");
    if (c == '\n') return line;
    line += c;
  }
}

}  // namespace

base::Result<std::unique_ptr<PrivateSystemBus>> PrivateSystemBus::start(const std::string& dir) {
  base::ChildSpec spec;
  spec.argv = {"dbus-daemon", "--config-file=/usr/share/dbus-1/session.conf", "--nofork",
               "--print-address=1", "--address=unix:path=" + dir + "/system_bus_socket"};
  spec.out = base::Stdio::kPipe;
  spec.err = base::Stdio::kNull;
  WENDRO_TRY_ASSIGN(base::Child daemon, base::Child::spawn(spec));
  std::unique_ptr<PrivateSystemBus> bus(new PrivateSystemBus);
  WENDRO_TRY_ASSIGN(bus->address_, read_line(daemon.stdout_pipe().get()));
  bus->daemon_.emplace(std::move(daemon));
  if (const char* old = ::getenv("DBUS_SYSTEM_BUS_ADDRESS")) bus->old_address_ = old;
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus->address_.c_str(), 1);
  return bus;
}

PrivateSystemBus::~PrivateSystemBus() {
  fakes_.reset();
  daemon_.reset();
  if (old_address_) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", old_address_->c_str(), 1);
  } else {
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
}

base::Status PrivateSystemBus::serve(const std::string& can_suspend,
                                     const std::vector<std::string>& users) {
  fakes_.reset();  // killed and reaped: its names are free again
  base::ChildSpec spec;
  spec.argv = {"/usr/bin/python3", WENDRO_FAKE_SYSTEM_BUS, "--can-suspend", can_suspend};
  for (const auto& user : users) {
    spec.argv.push_back("--user");
    spec.argv.push_back(user);
  }
  spec.out = base::Stdio::kPipe;
  WENDRO_TRY_ASSIGN(base::Child fakes, base::Child::spawn(spec));
  WENDRO_TRY_ASSIGN(std::string line, read_line(fakes.stdout_pipe().get()));
  if (line != "ready") return base::Error("the fake services said \"" + line + "\"");
  fakes_.emplace(std::move(fakes));
  return {};
}

}  // namespace wendro::greeter::testsupport
