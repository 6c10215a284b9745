/*
 * Runs a private D-Bus system bus for a test, with a scripted accounts service on it. Start-up
 * goes in a fixed order: write the configuration, launch the daemon, wait for its socket, redirect
 * the process's system bus address, then launch the service and wait until its name has an owner.
 * The object owns both child processes and the saved address, and its destructor undoes the
 * redirection.
 */
#include "host/system/testsupport/private_system_bus.hpp"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "base/file_io.hpp"

namespace wendro::host::system::testsupport {
namespace {

// Asks the bus itself who owns the name. The call fails while nobody does, so busctl's exit status
// alone answers the question and its output is discarded. It reaches the private bus through
// DBUS_SYSTEM_BUS_ADDRESS, which must already be set.
bool accounts_on_bus() {
  base::ChildSpec spec;
  spec.argv = {"busctl",
               "--system",
               "call",
               "org.freedesktop.DBus",
               "/org/freedesktop/DBus",
               "org.freedesktop.DBus",
               "GetNameOwner",
               "s",
               "org.freedesktop.Accounts"};
  spec.out = base::Stdio::kNull;
  spec.err = base::Stdio::kNull;
  auto run = base::run_captured(std::move(spec));
  return run && run->status.success();
}

}  // namespace

base::Result<std::unique_ptr<PrivateSystemBus>> PrivateSystemBus::start(
    const std::string& dir, const std::string& log, std::vector<std::string> users) {
  std::unique_ptr<PrivateSystemBus> bus(new PrivateSystemBus);
  const std::string socket = dir + "/system_bus_socket";
  const std::string config = dir + "/system-bus.conf";
  // The allow rules matter because a system bus by default refuses to let ordinary users own
  // names, and the fake has to claim one.
  WENDRO_TRY(base::write_file_atomic(config, R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=)" + socket + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)"));
  base::ChildSpec daemon;
  // Without forking, the spawned process stays the daemon itself, so the child handle refers to
  // the right process.
  daemon.argv = {"dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + config};
  daemon.out = base::Stdio::kNull;
  WENDRO_TRY_ASSIGN(base::Child child, base::Child::spawn(daemon));
  bus->daemon_.emplace(std::move(child));
  // Waits up to about four seconds (200 × 20 ms) for the socket file. The loop also ends on
  // timeout, hence the second check below it.
  for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!std::filesystem::exists(socket)) return base::Error("the private bus did not start");
  // Left empty when the variable was unset, which tells the destructor to unset it again rather
  // than set it to an empty text.
  if (const char* old = ::getenv("DBUS_SYSTEM_BUS_ADDRESS")) bus->old_address_ = old;
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + socket).c_str(), 1);

  base::ChildSpec accounts;
  // A run as the test user may see the tree staged elsewhere; the variable says where.
  const char* source = ::getenv("WENDRO_TEST_SOURCE_DIR");
  // A variable that is set but empty counts as unset and falls back to the compiled-in folder.
  std::string script = source && *source
                           ? std::string(source) + "/host/system/testdata/fake_accounts.py"
                           : std::string(WENDRO_SYSTEM_TESTDATA "/fake_accounts.py");
  accounts.argv = {"/usr/bin/python3", script, log};
  accounts.argv.insert(accounts.argv.end(), users.begin(), users.end());
  WENDRO_TRY_ASSIGN(base::Child fake, base::Child::spawn(accounts));
  bus->accounts_.emplace(std::move(fake));
  // An owned name, not merely a running process, is what makes the bus ready for tests. An early
  // exit of the fake ends the wait at once.
  for (int i = 0; i < 250; ++i) {
    if (accounts_on_bus()) return bus;
    if (bus->accounts_->try_wait()) return base::Error("the fake AccountsService ended");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return base::Error("the fake AccountsService did not appear on the bus");
}

PrivateSystemBus::~PrivateSystemBus() {
  // The fake goes first, so it is dropped while the bus it is connected to still exists.
  accounts_.reset();
  daemon_.reset();
  if (old_address_) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", old_address_->c_str(), 1);
  } else {
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
}

}  // namespace wendro::host::system::testsupport
