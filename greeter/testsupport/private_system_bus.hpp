#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/child_process.hpp"
#include "base/result.hpp"

namespace wendro::greeter::testsupport {

/// A dbus-daemon of the test's own, made the system bus of this process and its children
/// through DBUS_SYSTEM_BUS_ADDRESS, with the fake login1 and AccountsService of
/// fake_system_bus.py on it. The real busctl reaches them.
class PrivateSystemBus {
 public:
  /// Starts the bus with its socket in `dir`. The fakes start with `serve`.
  static base::Result<std::unique_ptr<PrivateSystemBus>> start(const std::string& dir);
  PrivateSystemBus(const PrivateSystemBus&) = delete;
  PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;
  ~PrivateSystemBus();

  /// (Re)starts the fakes: login1 answers CanSuspend with `can_suspend`; AccountsService
  /// knows the users given as "name=icon file".
  base::Status serve(const std::string& can_suspend, const std::vector<std::string>& users);

  const std::string& address() const { return address_; }

 private:
  PrivateSystemBus() = default;
  std::optional<base::Child> daemon_;
  std::optional<base::Child> fakes_;
  std::string address_;
  std::optional<std::string> old_address_;
};

}  // namespace wendro::greeter::testsupport
