#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/child_process.hpp"
#include "base/result.hpp"

namespace wendro::host::system::testsupport {

/// A system bus of the test's own (`dbus-daemon` with a permissive configuration) with the
/// fake AccountsService on it; DBUS_SYSTEM_BUS_ADDRESS points at it while it lives.
class PrivateSystemBus {
 public:
  /// `users` are "NAME=ICON" texts for the fake; its setter calls are recorded in `log`.
  static base::Result<std::unique_ptr<PrivateSystemBus>> start(const std::string& dir,
                                                               const std::string& log,
                                                               std::vector<std::string> users);
  ~PrivateSystemBus();

 private:
  PrivateSystemBus() = default;
  std::optional<base::Child> daemon_, accounts_;
  std::optional<std::string> old_address_;
};

}  // namespace wendro::host::system::testsupport
