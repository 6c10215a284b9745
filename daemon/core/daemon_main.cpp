#include "daemon/core/daemon_main.hpp"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/signal_set.hpp>
#include <asio/use_awaitable.hpp>

#include "base/error.hpp"
#include "base/log.hpp"
#include "daemon/backends/backend_config.hpp"
#include "daemon/core/blocking_pool.hpp"
#include "daemon/core/core_methods.hpp"
#include "daemon/core/live_jobs_end.hpp"
#include "daemon/core/socket_server.hpp"
#include "daemon/core/stale_temporaries.hpp"
#include "proto/paths.hpp"

namespace wendro::daemon::core {
namespace {

std::string env_value(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// How long live jobs get to end after the signal; the pool's work has the rest of the stop.
constexpr auto kJobsLimit = std::chrono::milliseconds(3500);

// Set when the signal came; the pool's work is waited for until then.
std::optional<std::chrono::steady_clock::time_point> stop_deadline;

std::string joined(const std::vector<std::string>& dirs) {
  std::string out;
  for (const auto& dir : dirs) {
    if (!out.empty()) out += ":";
    out += dir;
  }
  return out;
}

}  // namespace

base::Result<std::string> own_directory() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return base::Error(ec.message()).context("locating wendrod");
  return exe.parent_path().string();
}

asio::awaitable<base::Status> daemon_main(Startup startup) {
  auto executor = co_await asio::this_coro::executor;

  std::string socket = proto::socket_path();
  std::string data = proto::data_dir();
  // Before anything of the user's is touched: a second daemon (a second log-in of the same
  // user) must leave the repositories and files of the running one alone.
  auto reserved = reserve_socket(socket);
  if (!reserved) co_return std::move(reserved).error();
  // Held until the process ends, past this coroutine: the pool's last work still writes.
  (void)std::move(reserved).value().release();

  auto own = own_directory();
  if (!own) co_return std::move(own).error();
  const std::string& own_dir = own.value();

  std::vector<std::string> apps_path = proto::apps_search_path();
  std::string user_apps = proto::user_apps_dir();
  std::string prompts =
      proto::resource_dir("WENDRO_PROMPTS_DIR", proto::source_tree_dir("prompts"), "prompts");

  std::string host = env_value("WENDRO_HOST_BIN");
  if (host.empty()) host = proto::join_path(own_dir, "wendro-host");
  std::array<std::string, 2> siblings = {proto::join_path(own_dir, "wendro-shell"),
                                         proto::join_path(own_dir, "wendroctl")};
  // A plain joined path without a parent folder names the program in the working folder.
  if (own_dir.empty()) siblings = {"wendro-shell", "wendroctl"};

  backends::Backend backend = backends::backend_from_env(data);
  StatePtr state = new_state(apps_path, user_apps, data, prompts, host, siblings, backend);
  state->runtime = executor;

  base::log_line("apps path: " + joined(state->apps_path));
  base::log_line("host binary: " + state->host_program);
  base::log_line("prompts: " + state->prompts_path);
  base::log_line("backend: " + backends::backend_name(state->backend) + " (" +
                 backends::backend_model(state->backend) + ")");

  auto table = std::make_shared<MethodTable>();
  register_core_methods(*table);
  if (startup.register_methods) startup.register_methods(state, *table);

  remove_stale_temporaries(state->data_path);
  if (startup.clear_job_debris) startup.clear_job_debris(state);
  if (startup.sync_stock) startup.sync_stock(state);
  if (startup.restore_saved_layout) startup.restore_saved_layout(state);

  asio::co_spawn(executor, updates_task(state, startup.delays), asio::detached);
  bool ready = backends::backend_available(state->backend);
  lock_state(*state)->model_ready = ready;
  asio::co_spawn(executor, model_ready_task(state, startup.delays), asio::detached);

  auto claimed = claim_socket(executor, socket);
  if (!claimed) co_return std::move(claimed).error();
  std::shared_ptr<Acceptor> acceptor = std::move(claimed).value();
  base::log_line("listening on " + socket);

  asio::signal_set signals(executor);
  std::error_code ec;
  signals.add(SIGTERM, ec);
  if (!ec) signals.add(SIGINT, ec);
  if (ec) co_return base::Error(ec.message());

  asio::co_spawn(executor, accept_loop(state, table, acceptor), asio::detached);
  co_await signals.async_wait(asio::redirect_error(asio::use_awaitable, ec));

  base::log_line("shutting down");
  auto now = std::chrono::steady_clock::now();
  stop_deadline = now + kStopLimit;
  // Jobs first, while the socket stays: a job in its smoke test has a host that talks to the
  // daemon, and without the socket that check would end "rejected" instead of cancelled. A job
  // left running could also still write into the app's history after the next session's
  // daemon has started on the same data.
  auto ending = end_live_jobs(state, now + kJobsLimit);
  if (!co_await std::move(ending)) base::log_line("stopping with jobs still live");
  std::error_code ignored;
  std::filesystem::remove(socket, ignored);
  acceptor->close(ignored);
  state->events->close();
  co_return base::Status();
}

int run_daemon(Startup startup) {
  std::signal(SIGPIPE, SIG_IGN);
  std::optional<base::Status> outcome;
  {
    asio::io_context io(1);
    asio::co_spawn(io, daemon_main(std::move(startup)),
                   [&](std::exception_ptr failure, base::Status status) {
                     if (failure) {
                       try {
                         std::rethrow_exception(failure);
                       } catch (const std::exception& e) {
                         outcome = base::Status(base::Error(e.what()));
                       }
                     } else {
                       outcome = std::move(status);
                     }
                     io.stop();
                   });
    io.run();
    int code = !outcome ? 1 : !*outcome ? 1 : 0;
    if (outcome && !*outcome) {
      std::string report = base::error_report(outcome->error());
      std::fwrite(report.data(), 1, report.size(), stderr);
    }
    // Work on the pool may finish first. It hands its result back to the runtime and its
    // awaiting task still refers to the runtime's sockets and timers, so the runtime must
    // outlive it: the pool is joined before the runtime (and with it every task still waiting:
    // connections, writers, forwarders, the periodic tasks) is dropped. Work that is still
    // running at the deadline (a fetch waiting on a slow server, a large copy) is not waited
    // for: the process ends around it, as it would at a crash, which every file it writes
    // survives (atomic renames, git's locks, SQLite's journal).
    auto deadline = stop_deadline.value_or(std::chrono::steady_clock::now() + kStopLimit);
    if (!PoolWorkCount::wait_idle(deadline)) {
      base::log_line("stopping with blocking work still running");
      std::fflush(stderr);
      std::_Exit(code);
    }
    blocking_pool().join();
    return code;
  }
}

}  // namespace wendro::daemon::core
