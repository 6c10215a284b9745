/*
 * Runs one epoll loop that accepts clients on a Unix socket, opens an upstream connection for each
 * and gives the pair to a Relay. An event's key leads dispatch to the relay, which reads or
 * writes; sync then brings epoll in line with what the relay wants next, or drops it once
 * finished. Relays report filter decisions through a callback that writes the log. The loop ends
 * when the listener is closed and no relay is left, and it is the end of the parent's pipe that
 * closes the listener.
 */
#include "wayland-filter/filter_server.hpp"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "base/log.hpp"
#include "wayland-filter/relay.hpp"

namespace wendro::wayland_filter {
namespace {

/// More would only let one sandbox take the compositor's clients and our descriptors.
constexpr std::size_t kMaxClients = 256;
// Client ids start at 1 and are shifted left by one, so the lowest relay keys are 2 and 3 and
// cannot meet these two.
constexpr std::uint64_t kListenerKey = 0;
constexpr std::uint64_t kParentKey = 1;

base::Result<sockaddr_un> unix_address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // A path as long as sun_path is refused too, because the zeroed structure must keep one byte to
  // end the string: with 108 bytes, as on Linux, the longest path is 107.
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    return base::Error("socket path too long or empty: " + path);
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  return addr;
}

base::Result<base::UniqueFd> connect_to(const std::string& path) {
  WENDRO_TRY_ASSIGN(sockaddr_un addr, unix_address(path));
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return base::errno_error("socket", errno);
  int r;
  do {
    // A Unix stream connect does not stay in progress on a non-blocking socket: it succeeds or
    // fails at once, with EAGAIN when the listener's backlog is full.
    r = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return base::errno_error("connecting to " + path, errno);
  return fd;
}

class Server {
 public:
  Server(base::UniqueFd listener, FilterServerOptions options)
      : listener_(std::move(listener)), options_(std::move(options)) {}

  base::Status run() {
    epoll_ = base::UniqueFd(::epoll_create1(EPOLL_CLOEXEC));
    if (!epoll_) return base::errno_error("epoll_create1", errno);
    WENDRO_TRY(add(listener_.get(), kListenerKey, EPOLLIN));
    if (options_.parent) WENDRO_TRY(add(options_.parent.get(), kParentKey, EPOLLIN));

    epoll_event events[64];
    while (listener_ || !relays_.empty()) {
      int n = ::epoll_wait(epoll_.get(), events, 64, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return base::errno_error("epoll_wait", errno);
      for (int i = 0; i < n; ++i) dispatch(events[i].data.u64, events[i].events);
    }
    return {};
  }

 private:
  // Index 0 is the client's end and 1 the compositor's. The mask is what epoll was last told, and
  // counts only while registered is true.
  struct Entry {
    std::unique_ptr<Relay> relay;
    std::uint32_t mask[2] = {0, 0};
    bool registered[2] = {false, false};
  };

  base::Status add(int fd, std::uint64_t key, std::uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = key;
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &ev) < 0) {
      return base::errno_error("epoll_ctl", errno);
    }
    return {};
  }

  // Client 5 gets key 10 for its own end and 11 for the compositor's; dispatch shifts right to get
  // 5 back and reads the end from the low bit.
  static std::uint64_t key(std::uint64_t id, Relay::End end) {
    return (id << 1) | (end == Relay::End::kServer ? 1 : 0);
  }

  void dispatch(std::uint64_t k, std::uint32_t events) {
    if (k == kListenerKey) return accept_clients();
    if (k == kParentKey) return parent_event();
    auto it = relays_.find(k >> 1);
    if (it == relays_.end()) return;  // gone earlier in this batch
    Relay::End end = (k & 1) ? Relay::End::kServer : Relay::End::kClient;
    Relay& relay = *it->second.relay;
    // Epoll reports these two even when they were not asked for, so both handlers below run and
    // the relay can notice the loss whatever its current interest. sync comes last because it may
    // erase the entry that relay refers to.
    bool hung_up = events & (EPOLLHUP | EPOLLERR);
    if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) relay.readable(end, hung_up);
    if (events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) relay.writable(end);
    sync(it);
  }

  void sync(std::map<std::uint64_t, Entry>::iterator it) {
    Entry& entry = it->second;
    for (Relay::End end : {Relay::End::kClient, Relay::End::kServer}) {
      int side = end == Relay::End::kServer ? 1 : 0;
      int fd = entry.relay->fd(end);
      // A closed descriptor has left the epoll set by itself (none is ever duplicated).
      if (fd < 0) {
        entry.registered[side] = false;
        continue;
      }
      std::uint32_t want = entry.relay->interest(end);
      // Skips the system call when nothing has changed, which matters since this runs after every
      // relay event.
      if (entry.registered[side] && want == entry.mask[side]) continue;
      epoll_event ev{};
      ev.events = want;
      ev.data.u64 = key(it->first, end);
      int op = entry.registered[side] ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
      if (::epoll_ctl(epoll_.get(), op, fd, &ev) < 0) {
        base::log_line(std::string("epoll_ctl: ") + std::strerror(errno));
        // Erasing destroys the relay and leaves both entry and the iterator dangling, hence the
        // immediate return.
        relays_.erase(it);
        return;
      }
      entry.registered[side] = true;
      entry.mask[side] = want;
    }
    if (entry.relay->finished()) relays_.erase(it);
  }

  void accept_clients() {
    while (listener_) {
      base::UniqueFd client(::accept4(listener_.get(), nullptr, nullptr,
                                      SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!client) {
        // An aborted connection concerns that one client, so the next in the backlog is tried.
        // EAGAIN below means the backlog is empty.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
          base::log_line(std::string("accepting a client: ") + std::strerror(errno));
        }
        return;
      }
      // Checked after accepting, so a refused client leaves the backlog; left there, it would keep
      // the level-triggered listener readable and wake the loop again and again.
      if (relays_.size() >= kMaxClients) {
        base::log_line("refused a client: " + std::to_string(kMaxClients) + " already connected");
        continue;
      }
      auto server = connect_to(options_.upstream);
      if (!server) {
        base::log_line("refused a client: " + server.error().to_string());
        continue;
      }
      // Ids are not reused, so an event still waiting in the batch for a client already gone finds
      // no entry instead of reaching a newer client.
      std::uint64_t id = next_id_++;
      auto observe = [this, id](const Decision& d) { note(id, d); };
      Entry entry;
      entry.relay =
          std::make_unique<Relay>(std::move(client), std::move(server).value(), observe);
      auto it = relays_.emplace(id, std::move(entry)).first;
      // Registers both ends for the first time; until then epoll knows neither descriptor.
      sync(it);
    }
  }

  void parent_event() {
    char byte;
    ssize_t n = ::read(options_.parent.get(), &byte, 1);
    // Bytes from the parent carry no meaning and are thrown away. A read of 0 is the end of the
    // pipe, and errors other than these two count as the end as well.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n > 0) return;
    // The program that started us is gone: a new one starts its own filter, so take no more
    // clients here and end with the last one.
    options_.parent.reset();
    // A listener event later in the same batch does no harm: accept_clients tests listener_ before
    // it accepts.
    listener_.reset();
    base::log_line("the program that started the filter has ended; serving the " +
                   std::to_string(relays_.size()) + " connected client(s) to their end");
  }

  // Refusals are logged each time with the client's id, while a bind such as "wl_seat version 1"
  // is logged for the first client that makes it and not for later ones.
  void note(std::uint64_t id, const Decision& d) {
    if (d.action == Decision::Action::kRefuse) {
      base::log_line("client " + std::to_string(id) + " cut off: " + d.log);
    } else if (logged_binds_.insert(d.log).second) {
      // Once per interface and version: enough to see what windows use.
      base::log_line("a client bound " + d.log);
    }
  }

  base::UniqueFd listener_;
  FilterServerOptions options_;
  base::UniqueFd epoll_;
  std::map<std::uint64_t, Entry> relays_;
  std::uint64_t next_id_ = 1;
  std::set<std::string> logged_binds_;
};

}  // namespace

base::Result<base::UniqueFd> listen_at(const std::string& path) {
  WENDRO_TRY_ASSIGN(sockaddr_un addr, unix_address(path));
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return base::errno_error("socket", errno);
  // Only a socket may be replaced: a file of another kind at the path is someone's mistake.
  struct stat st;
  // lstat looks at a symbolic link itself, so a link is refused even when it points to a socket.
  // If lstat fails, bind goes ahead and reports any real trouble with the path.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return base::Error(path + " exists and is not a socket");
    if (::unlink(path.c_str()) < 0) return base::errno_error("removing " + path, errno);
  }
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) < 0) {
    return base::errno_error("binding " + path, errno);
  }
  if (::listen(fd.get(), 128) < 0) return base::errno_error("listening on " + path, errno);
  return fd;
}

// The listener must be non-blocking, as listen_at makes it: accept_clients accepts until EAGAIN,
// and a blocking socket would stall every relay there.
base::Status serve(base::UniqueFd listener, FilterServerOptions options) {
  return Server(std::move(listener), std::move(options)).run();
}

}  // namespace wendro::wayland_filter
