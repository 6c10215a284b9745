/*
 * Keeps one process-wide set of hooks under a mutex and hands out copies, so callers run a hook
 * without holding the lock.
 */
#include "daemon/registry/registry_hooks.hpp"

#include <mutex>

namespace wendro::daemon::registry {
namespace {
std::mutex hooks_mu;
RegistryHooks& stored() {
  static RegistryHooks hooks;
  return hooks;
}
}  // namespace

void set_registry_hooks(RegistryHooks hooks) {
  std::lock_guard lock(hooks_mu);
  stored() = std::move(hooks);
}

RegistryHooks registry_hooks() {
  std::lock_guard lock(hooks_mu);
  return stored();
}

}  // namespace wendro::daemon::registry
