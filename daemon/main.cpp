// wendrod: the per-user daemon. Command-line arguments are ignored.

#include "base/log.hpp"
#include "daemon/core/daemon_main.hpp"
#include "daemon/jobs/job_methods.hpp"
#include "daemon/services/app_services.hpp"
#ifdef WENDRO_WITH_REGISTRY
#include "daemon/registry/registry_methods.hpp"
#endif
#ifdef WENDRO_WITH_BACKENDS
#include "daemon/backends/backend_methods.hpp"
#endif
#ifdef WENDRO_WITH_FETCH
#include "daemon/core/fetch/net_fetch.hpp"
#endif

int main() {
  using namespace wendro::daemon;
  wendro::base::set_program_name("wendrod");
  core::Startup startup;
  startup.register_methods = [](const core::StatePtr&, core::MethodTable& table) {
    services::register_services(table);
    jobs::register_job_methods(table);
#ifdef WENDRO_WITH_REGISTRY
    registry::register_methods(table);
#endif
    // After the services: the backends' Claude Code methods replace any registered before.
#ifdef WENDRO_WITH_BACKENDS
    backends::register_methods(table);
#endif
#ifdef WENDRO_WITH_FETCH
    fetch::install(table);
#endif
  };
#ifdef WENDRO_WITH_REGISTRY
  startup.sync_stock = registry::startup_sync_stock;
#endif
  startup.restore_saved_layout = services::restore_saved_layout;
  return core::run_daemon(std::move(startup));
}
