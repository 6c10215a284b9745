#include "wayland-filter/relay.hpp"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wayland-filter/socket_io.hpp"
#include "wayland-filter/wire.hpp"

namespace wendro::wayland_filter {
namespace {

// A descriptor whose identity survives the trip: a memory file holding its own label.
base::UniqueFd labelled_fd(const std::string& label) {
  base::UniqueFd fd(::memfd_create(label.c_str(), MFD_CLOEXEC));
  EXPECT_EQ(::write(fd.get(), label.data(), label.size()), static_cast<ssize_t>(label.size()));
  return fd;
}

std::string label_of(int fd) {
  char buf[64];
  ssize_t n = ::pread(fd, buf, sizeof buf, 0);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// What one end of the relay receives: its bytes, and for each descriptor its label and how
// many bytes had come before it (it must have come no later than the message using it).
struct Received {
  std::string bytes;
  std::vector<std::pair<std::string, std::size_t>> fds;
  std::size_t most_fds_at_once = 0;
  bool closed = false;
};

Received drain(int socket) {
  Received r;
  for (;;) {
    std::string bytes;
    std::vector<base::UniqueFd> fds;
    IoResult result = receive_chunk(socket, bytes, fds);
    if (result == IoResult::kClosed) r.closed = true;
    if (result != IoResult::kDone) break;
    r.most_fds_at_once = std::max(r.most_fds_at_once, fds.size());
    for (auto& fd : fds) r.fds.emplace_back(label_of(fd.get()), r.bytes.size());
    r.bytes += bytes;
  }
  return r;
}

void send_with(int socket, const std::string& bytes, const std::vector<base::UniqueFd>& fds) {
  std::vector<int> raw;
  for (auto& fd : fds) raw.push_back(fd.get());
  std::size_t sent = 0;
  ASSERT_EQ(send_chunk(socket, bytes, raw, sent), IoResult::kDone);
  ASSERT_EQ(sent, bytes.size());
}

// client <-> relay <-> compositor, all socket pairs; the test plays both outer ends and turns
// the relay by hand, as the server's loop would.
class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int a[2], b[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, a), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, b), 0);
    client_.reset(a[0]);
    compositor_.reset(b[0]);
    relay_.emplace(base::UniqueFd(a[1]), base::UniqueFd(b[1]),
                   [this](const Decision& d) { notes_.push_back(d.log); });
  }
  void from_client(const std::string& bytes, const std::vector<base::UniqueFd>& fds = {}) {
    send_with(client_.get(), bytes, fds);
    relay_->readable(Relay::End::kClient);
  }
  void from_compositor(const std::string& bytes, const std::vector<base::UniqueFd>& fds = {}) {
    send_with(compositor_.get(), bytes, fds);
    relay_->readable(Relay::End::kServer);
  }

  base::UniqueFd client_, compositor_;
  std::optional<Relay> relay_;
  std::vector<std::string> notes_;
};

std::string registry_setup() { return MessageWriter(1, 1).uint(2).finish(); }
std::string global(std::uint32_t name, std::string_view interface) {
  return MessageWriter(2, 0).uint(name).string(interface).uint(1).finish();
}
std::string request_with_fd(std::uint32_t object) {
  return MessageWriter(object, 1).uint(7).finish();  // e.g. wl_shm.create_pool: fd beside
}

TEST_F(RelayTest, DescriptorsComeAheadOfTheirMessagesAcrossSplitsAndDroppedEvents) {
  from_client(registry_setup());
  // A message cut in two, its descriptor with the first part.
  std::string first = request_with_fd(4);
  std::vector<base::UniqueFd> pool;
  pool.push_back(labelled_fd("pool"));
  from_client(first.substr(0, 6), pool);
  Received mid = drain(compositor_.get());
  EXPECT_EQ(mid.bytes, registry_setup());  // nothing of a message that is not whole
  EXPECT_TRUE(mid.fds.empty());
  from_client(first.substr(6));
  Received got = drain(compositor_.get());
  EXPECT_EQ(got.bytes, first);
  ASSERT_EQ(got.fds.size(), 1u);
  EXPECT_EQ(got.fds[0], (std::pair<std::string, std::size_t>{"pool", 0}));

  // Events: a hidden global dropped between two messages, a keymap descriptor after it.
  std::string keymap = MessageWriter(9, 0).uint(1).uint(100).finish();
  std::vector<base::UniqueFd> km;
  km.push_back(labelled_fd("keymap"));
  from_compositor(global(1, "wl_compositor") + global(2, "zwlr_virtual_pointer_manager_v1") +
                      keymap,
                  km);
  Received events = drain(client_.get());
  EXPECT_EQ(events.bytes, global(1, "wl_compositor") + keymap);
  ASSERT_EQ(events.fds.size(), 1u);
  EXPECT_EQ(events.fds[0].first, "keymap");
  EXPECT_EQ(events.fds[0].second, 0u);  // with the first bytes of its chunk
}

TEST_F(RelayTest, MoreDescriptorsThanOneReadTakesAreSpreadOverTheFollowingBytes) {
  // Two chunks of 20 descriptors, the first ending inside a message: 40 wait together.
  std::string messages;
  for (int i = 0; i < 40; ++i) messages += request_with_fd(4);
  std::vector<base::UniqueFd> a, b;
  for (int i = 0; i < 20; ++i) a.push_back(labelled_fd("a" + std::to_string(i)));
  for (int i = 0; i < 20; ++i) b.push_back(labelled_fd("b" + std::to_string(i)));
  from_client(messages.substr(0, 4), a);
  from_client(messages.substr(4), b);
  Received got = drain(compositor_.get());
  EXPECT_EQ(got.bytes, messages);
  ASSERT_EQ(got.fds.size(), 40u);
  EXPECT_LE(got.most_fds_at_once, kMaxFdsPerSend);
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(got.fds[i].first, (i < 20 ? "a" : "b") + std::to_string(i % 20));
    // Each ahead of the message that uses it: message i starts at 12 * i.
    EXPECT_LE(got.fds[i].second, 12u * i);
  }
}

TEST_F(RelayTest, BindingAHiddenGlobalCutsTheClientOffBeforeTheCompositorSeesIt) {
  from_client(registry_setup());
  from_compositor(global(23, "zwlr_screencopy_manager_v1") + global(1, "wl_shm"));
  Received shown = drain(client_.get());
  EXPECT_EQ(shown.bytes, global(1, "wl_shm"));
  drain(compositor_.get());

  std::string ok = MessageWriter(2, 0).uint(1).string("wl_shm").uint(1).uint(3).finish();
  std::string hidden =
      MessageWriter(2, 0).uint(23).string("zwlr_screencopy_manager_v1").uint(3).uint(4).finish();
  from_client(ok + hidden + MessageWriter(1, 0).uint(5).finish());
  Received compositor = drain(compositor_.get());
  EXPECT_EQ(compositor.bytes.find("zwlr_screencopy"), std::string::npos);
  EXPECT_TRUE(compositor.closed);

  Received client = drain(client_.get());
  EXPECT_EQ(client.bytes,
            display_error(2, kErrorInvalidObject, "invalid global zwlr_screencopy_manager_v1 (23)"));
  EXPECT_TRUE(client.closed);
  EXPECT_TRUE(relay_->finished());
  EXPECT_EQ(notes_.back(), "invalid global zwlr_screencopy_manager_v1 (23)");
}

TEST_F(RelayTest, AMessageThatCannotBeFramedCutsTheClientOff) {
  from_client(MessageWriter(3, 0).finish().substr(0, 4) + std::string("\x00\x00\x06\x00", 4));
  Received client = drain(client_.get());
  EXPECT_EQ(client.bytes, display_error(1, kErrorInvalidMethod, "malformed message"));
  EXPECT_TRUE(client.closed);
  EXPECT_TRUE(drain(compositor_.get()).closed);
}

TEST_F(RelayTest, ACompositorErrorReachesTheClientBeforeItsConnectionCloses) {
  std::string error = display_error(4, 3, "the compositor's own reason");
  send_with(compositor_.get(), error, {});
  compositor_.reset();
  relay_->readable(Relay::End::kServer, true);
  Received client = drain(client_.get());
  EXPECT_EQ(client.bytes, error);
  EXPECT_TRUE(client.closed);
  EXPECT_TRUE(relay_->finished());
}

TEST_F(RelayTest, AClientThatStopsReadingIsNoLongerReadFromTheCompositor) {
  std::string event = MessageWriter(9, 0).uint(1).finish();
  std::string burst;
  while (burst.size() < 64 * 1024) burst += event;
  std::string unsent;
  std::size_t sent_total = 0;
  auto send_some = [&] {
    if (unsent.empty()) unsent = burst;
    std::size_t sent = 0;
    if (send_chunk(compositor_.get(), unsent, {}, sent) == IoResult::kDone) {
      sent_total += sent;
      unsent.erase(0, sent);
    }
  };
  // The client reads nothing: past the limit the relay stops asking the compositor for more.
  for (int i = 0; relay_->interest(Relay::End::kServer) & EPOLLIN; ++i) {
    ASSERT_LT(i, 10000) << "never stopped reading";
    send_some();
    relay_->readable(Relay::End::kServer);
  }
  EXPECT_GT(sent_total, kMaxQueuedBytes);
  // Once the client reads again, everything arrives, in order and whole.
  std::string received;
  std::size_t want = sent_total + unsent.size();
  for (int i = 0; i < 100000 && received.size() < want; ++i) {
    if (!unsent.empty()) {
      std::size_t sent = 0;
      if (send_chunk(compositor_.get(), unsent, {}, sent) == IoResult::kDone) unsent.erase(0, sent);
    }
    relay_->readable(Relay::End::kServer);
    received += drain(client_.get()).bytes;
    relay_->writable(Relay::End::kClient);
  }
  ASSERT_EQ(received.size(), want);
  for (std::size_t at = 0; at < received.size(); at += event.size()) {
    ASSERT_EQ(received.compare(at, event.size(), event), 0) << at;
  }
}

}  // namespace
}  // namespace wendro::wayland_filter
