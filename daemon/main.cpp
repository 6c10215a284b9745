// wendrod: the per-user daemon. Command-line arguments are ignored.

#include "base/log.hpp"
#include "daemon/backends/backend_methods.hpp"
#include "daemon/core/client_budget.hpp"
#include "daemon/core/daemon_main.hpp"
#include "daemon/core/fetch/net_fetch.hpp"
#include "daemon/jobs/job_debris.hpp"
#include "daemon/jobs/job_methods.hpp"
#include "daemon/registry/registry_methods.hpp"
#include "daemon/services/app_services.hpp"

int main() {
  using namespace wendro::daemon;
  // Comes ahead of the other calls, before the start-up code builds its strings and tables.
  core::set_up_allocator();
  wendro::base::set_program_name("wendrod");
  core::Startup startup;
  // Nothing is registered yet: this callback and the three hooks below are only stored, and
  // run_daemon receives them together. The state argument goes unused, as the registrations need
  // just the table.
  startup.register_methods = [](const core::StatePtr&, core::MethodTable& table) {
    services::register_services(table);
    jobs::register_job_methods(table);
    registry::register_methods(table);
    // After the services: the backends' Claude Code methods replace any registered before.
    backends::register_methods(table);
    fetch::install(table);
  };
  startup.clear_job_debris = jobs::clear_job_debris;
  startup.sync_stock = registry::startup_sync_stock;
  startup.restore_saved_layout = services::restore_saved_layout;
  // Hands over the hooks; the value it returns becomes the exit code of the process.
  return core::run_daemon(std::move(startup));
}
