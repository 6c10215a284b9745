/*
 * Serves scripted replies on a Unix socket from a background thread. The constructor binds and
 * listens before it starts the thread, so a client can connect as soon as the object exists. The
 * thread takes one connection at a time, reads a request, records it under the mutex and then acts
 * out the exchange. The destructor signals an event descriptor that the thread polls along with
 * its sockets, then joins.
 */
#include "ctl/fake_daemon.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace wendro::ctl::testing {
namespace {

// Bytes of a kVanish request to read before giving up on the rest.
constexpr std::size_t kVanishAfter = 64;

}  // namespace

FakeDaemon::FakeDaemon(std::string socket_path, std::vector<Exchange> script)
    : path_(std::move(socket_path)), script_(std::move(script)) {
  listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for its terminating zero, so one exactly as long as sun_path is refused
  // too. The copy below relies on this when it takes size() + 1 bytes.
  if (!listener_ || path_.size() >= sizeof address.sun_path) {
    throw std::runtime_error("fake daemon: no socket for " + path_);
  }
  std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
  if (::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_.get(), 16) != 0) {
    throw std::runtime_error("fake daemon: cannot listen on " + path_ + ": " +
                             std::strerror(errno));
  }
  // Has to exist before the thread starts, because serve() polls it from its first round.
  stop_.reset(::eventfd(0, EFD_CLOEXEC));
  thread_ = std::thread([this] { serve(); });
}

FakeDaemon::~FakeDaemon() {
  // Nothing reads this count back, so the descriptor stays readable and later polls see the stop
  // as well.
  const std::uint64_t one = 1;
  (void)!::write(stop_.get(), &one, sizeof one);
  thread_.join();
  ::unlink(path_.c_str());
}

std::vector<std::string> FakeDaemon::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FakeDaemon::serve() {
  for (std::size_t served = 0;; ++served) {
    pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    base::UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client) continue;
    serve_one(client.get(), served < script_.size() ? script_[served] : Exchange{});
  }
}

bool FakeDaemon::read_request(int fd, std::string& into, std::size_t limit) {
  for (;;) {
    if (into.find('\n') != std::string::npos || into.size() >= limit) return true;
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[1].revents) return false;
    char buffer[4096];
    // Never reads past the limit: with 40 of 64 bytes in hand, at most 24 more are taken.
    const std::size_t want = std::min(sizeof buffer, limit - into.size());
    const ssize_t n = ::read(fd, buffer, want);
    // A client that closes early still counts as a request, with whatever had arrived.
    if (n <= 0) return true;
    into.append(buffer, static_cast<std::size_t>(n));
  }
}

void FakeDaemon::serve_one(int fd, const Exchange& exchange) {
  std::string request;
  const std::size_t limit = exchange.mode == Exchange::Mode::kVanish ? kVanishAfter : SIZE_MAX;
  const bool stopped = !read_request(fd, request, limit);
  {
    // Recorded before the reply goes out, so a client that has its answer can already be found in
    // requests().
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  if (stopped) return;
  switch (exchange.mode) {
    case Exchange::Mode::kReply: {
      std::string_view left = exchange.reply;
      while (!left.empty()) {
        // Without MSG_NOSIGNAL, a client that has gone would kill the whole test process with
        // SIGPIPE.
        const ssize_t n = ::send(fd, left.data(), left.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        left.remove_prefix(static_cast<std::size_t>(n));
      }
      return;
    }
    case Exchange::Mode::kSilent: {
      // Hold the connection open until the client gives up and closes it.
      std::string ignored;
      while (read_request(fd, ignored, SIZE_MAX) && !ignored.empty()) ignored.clear();
      return;
    }
    case Exchange::Mode::kVanish: {
      // Stop reading for good: the client's next write fails with EPIPE. The descriptor stays
      // open until the client is gone, so the write sees the shut-down side and not a reset.
      ::shutdown(fd, SHUT_RD);
      // No events are requested for the client, yet poll still reports a hang-up or an error.
      pollfd fds[2] = {{fd, 0, 0}, {stop_.get(), POLLIN, 0}};
      while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
      }
      return;
    }
  }
}

}  // namespace wendro::ctl::testing
