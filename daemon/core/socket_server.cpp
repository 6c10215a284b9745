#include "daemon/core/socket_server.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "base/log.hpp"
#include "base/unique_fd.hpp"
#include "daemon/core/connection.hpp"
#include "daemon/core/instance_lock.hpp"
#include "proto/paths.hpp"
#include "proto/runtime_dir.hpp"

namespace wendro::daemon::core {
namespace {

using Socket = asio::local::stream_protocol::socket;

constexpr auto kAcceptPause = std::chrono::milliseconds(100);

std::string parent_of(const std::string& path) {
  return std::filesystem::path(path).parent_path().string();
}

base::Status create_socket_dir(const std::string& dir) {
  if (dir.empty()) return {};
  // The default runtime folder may lie in the shared temporary folder: it must be ours.
  if (dir == proto::runtime_dir()) {
    return proto::ensure_private_dir(dir).context("creating " + dir);
  }
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return {};
  mode_t old = ::umask(0077);
  std::filesystem::create_directories(dir, ec);
  ::umask(old);
  if (ec) return base::Error(ec.message()).context("creating " + dir);
  return {};
}

enum class Probe { kNothing, kListening, kStale };

// What lies at the socket path: nothing, a live listener, or a leftover that may be removed.
base::Result<Probe> probe_socket(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Probe::kNothing;
  if (!S_ISSOCK(st.st_mode)) return Probe::kStale;
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return base::errno_error("checking " + path, errno);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return Probe::kStale;  // binding will fail clearly
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    return Probe::kListening;
  }
  int err = errno;
  if (err == ECONNREFUSED) return Probe::kStale;
  if (err == EAGAIN) {
    // The backlog is full: a daemon is there, just busy.
    return Probe::kListening;
  }
  return base::errno_error("checking the socket " + path, err);
}

}  // namespace

base::Result<base::UniqueFd> reserve_socket(const std::string& path) {
  WENDRO_TRY(create_socket_dir(parent_of(path)));
  WENDRO_TRY_ASSIGN(base::UniqueFd lock, lock_instance(path));
  WENDRO_TRY_ASSIGN(Probe probe, probe_socket(path));
  if (probe == Probe::kListening) {
    return base::Error("another wendrod is already listening on " + path);
  }
  return lock;
}

base::Result<std::unique_ptr<Acceptor>> claim_socket(const asio::any_io_executor& executor,
                                                     const std::string& path) {
  WENDRO_TRY(create_socket_dir(parent_of(path)));

  WENDRO_TRY_ASSIGN(Probe probe, probe_socket(path));
  if (probe == Probe::kListening) {
    return base::Error("another wendrod is already listening on " + path);
  }
  if (probe == Probe::kStale && ::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return base::errno_error("removing stale socket", errno);
  }

  auto acceptor = std::make_unique<Acceptor>(executor);
  std::error_code ec;
  auto fail = [&](const std::error_code& error) {
    return base::Error(error.message()).context("binding " + path);
  };
  if (path.size() > 107 || path.find('\0') != std::string::npos) {
    return base::Error("path must be shorter than SUN_LEN").context("binding " + path);
  }
  // Opened close-on-exec from the start: a program started by any thread at any moment must
  // never hold the daemon's listening socket (it could take the connections meant for the
  // daemon, and a later daemon could not start while that program lives). Non-blocking, so
  // that an accept after a wake-up never waits.
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener < 0) return fail(std::error_code(errno, std::system_category()));
  acceptor->assign(asio::local::stream_protocol(), listener, ec);
  if (ec) {
    ::close(listener);
    return fail(ec);
  }
  acceptor->bind(asio::local::stream_protocol::endpoint(path), ec);
  if (ec) return fail(ec);
  acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(ec);
  if (::chmod(path.c_str(), 0600) != 0) return base::Error(std::strerror(errno));
  return acceptor;
}

asio::awaitable<void> accept_loop(StatePtr state, std::shared_ptr<const MethodTable> methods,
                                  std::shared_ptr<Acceptor> acceptor) {
  asio::steady_timer pause(acceptor->get_executor());
  bool failing = false;
  for (;;) {
    std::error_code ec;
    co_await acceptor->async_wait(Acceptor::wait_read,
                                  asio::redirect_error(asio::use_awaitable, ec));
    int fd = -1;
    if (!ec) {
      // accept4 marks the connection close-on-exec as it is made; the runtime's own accept
      // leaves a moment in which a program started meanwhile would inherit it.
      fd = ::accept4(acceptor->native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ||
                     errno == ECONNABORTED)) {
        continue;
      }
      if (fd < 0) ec = std::error_code(errno, std::system_category());
    }
    Socket socket(acceptor->get_executor());
    if (!ec) {
      socket.assign(asio::local::stream_protocol(), fd, ec);
      if (ec) ::close(fd);
    }
    if (ec) {
      if (!acceptor->is_open()) co_return;
      // Out of descriptors, the waiting connection stays in the backlog and the next accept
      // fails at once: without a pause the loop would spin and log without end.
      if (!failing) base::log_line("accept failed: " + ec.message());
      failing = true;
      pause.expires_after(kAcceptPause);
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    failing = false;
    asio::co_spawn(acceptor->get_executor(), serve_connection(state, methods, std::move(socket)),
                   asio::detached);
  }
}

}  // namespace wendro::daemon::core
