#include "wayland-filter/relay.hpp"

#include <sys/epoll.h>

#include "wayland-filter/wire.hpp"

namespace wendro::wayland_filter {

Relay::Relay(base::UniqueFd client, base::UniqueFd server, Observer observe)
    : client_(std::move(client)), server_(std::move(server)), observe_(std::move(observe)) {}

int Relay::fd(End end) const { return socket(end).get(); }

std::uint32_t Relay::interest(End end) const {
  if (!socket(end)) return 0;
  const Flow& from = end == End::kClient ? up_ : down_;
  const Flow& to = end == End::kClient ? down_ : up_;
  std::uint32_t events = 0;
  if (reading_ && from.out.bytes() < kMaxQueuedBytes) events |= EPOLLIN;
  if (!to.out.empty()) events |= EPOLLOUT;
  return events;
}

void Relay::readable(End end, bool hung_up) {
  if (!reading_ || !socket(end)) return;
  Flow& flow = flow_from(end);
  // A peer that hung up has only what its socket still holds: read it all, or epoll would
  // report the hang-up again and again while the other end is slow.
  while (reading_ && (hung_up || flow.out.bytes() < kMaxQueuedBytes)) {
    IoResult r = receive_chunk(socket(end).get(), flow.partial, flow.fds);
    if (r == IoResult::kAgain) break;
    if (r != IoResult::kDone) {
      wind_down();
      break;
    }
    if (flow.fds.size() > kMaxPendingFds) {
      wind_down();
      break;
    }
    if (!pass_messages(end, flow)) break;
  }
  // Write at once rather than on the next turn of the loop: a round trip costs no extra wake-up.
  writable(end == End::kClient ? End::kServer : End::kClient);
}

bool Relay::pass_messages(End from, Flow& flow) {
  std::string out;
  std::size_t used = 0;
  std::string_view rest(flow.partial);
  while (auto header = read_header(rest.substr(used))) {
    if (!valid_size(header->size)) {
      if (from == End::kClient) {
        cut_off(filter_.on_request(rest.substr(used, kHeaderSize)));
      } else {
        wind_down();
      }
      return false;
    }
    if (rest.size() - used < header->size) break;
    std::string_view message = rest.substr(used, header->size);
    used += header->size;
    Decision decision =
        from == End::kClient ? filter_.on_request(message) : filter_.on_event(message);
    if (decision.action == Decision::Action::kRefuse) {
      cut_off(decision);
      return false;
    }
    if (!decision.log.empty() && observe_) observe_(decision);
    if (decision.action == Decision::Action::kForward) out.append(message);
  }
  flow.partial.erase(0, used);
  if (!out.empty()) {
    flow.out.push(std::move(out), std::move(flow.fds));
    flow.fds.clear();
  }
  return true;
}

void Relay::writable(End end) {
  if (!socket(end)) return;
  Flow& toward = end == End::kClient ? down_ : up_;
  IoResult r = toward.out.flush(socket(end).get());
  if (r == IoResult::kFailed) {
    // Nothing more can reach this end, and the other one is of no use without it.
    client_.reset();
    server_.reset();
    return;
  }
  close_drained();
}

void Relay::wind_down() {
  reading_ = false;
  close_drained();
}

void Relay::cut_off(const Decision& refusal) {
  if (observe_) observe_(refusal);
  // Nothing from this client may reach the compositor any more, not even what came before.
  server_.reset();
  up_ = Flow{};
  down_ = Flow{};
  down_.out.push(refusal.error, {});
  wind_down();
  writable(End::kClient);
}

void Relay::close_drained() {
  if (reading_) return;
  if (client_ && down_.out.empty()) client_.reset();
  if (server_ && up_.out.empty()) server_.reset();
}

}  // namespace wendro::wayland_filter
