/*
 * Moves bytes and the file descriptors beside them over a Unix socket, one successful recvmsg or
 * sendmsg per call, and reports the outcome as an IoResult. Neither direction blocks: a call
 * interrupted by a signal is repeated, and a socket that is not ready gives kAgain. Received
 * descriptors belong to the caller's vector, while those to send are only borrowed.
 */
#include "wayland-filter/socket_io.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace wendro::wayland_filter {
namespace {

// Room for the most descriptors one message of the kernel can carry: a peer that sends more
// than libwayland ever would must still not make the kernel drop some unseen.
constexpr std::size_t kMaxFdsPerReceive = 253;
constexpr std::size_t kReceiveBytes = 16 * 1024;

}  // namespace

IoResult receive_chunk(int socket, std::string& bytes, std::vector<base::UniqueFd>& fds) {
  char data[kReceiveBytes];
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFdsPerReceive)];
  iovec iov{data, sizeof data};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = ::recvmsg(socket, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? IoResult::kAgain : IoResult::kFailed;

  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    // cmsg_len includes the control header: three descriptors give 12 bytes beyond CMSG_LEN(0),
    // hence a count of 3.
    std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      // Owned from here on, before the checks below can return, so a failure does not leak them.
      fds.emplace_back(fd);
    }
  }
  if (msg.msg_flags & MSG_CTRUNC) return IoResult::kFailed;
  // `fds` may also hold descriptors from earlier calls; a stream that ends with some still waiting
  // counts as failed, not closed.
  if (n == 0) return fds.empty() ? IoResult::kClosed : IoResult::kFailed;
  bytes.append(data, static_cast<std::size_t>(n));
  return IoResult::kDone;
}

IoResult send_chunk(int socket, std::string_view bytes, std::span<const int> fds,
                    std::size_t& sent) {
  sent = 0;
  // On a stream socket, descriptors need at least one byte to travel with.
  if (bytes.empty() || fds.size() > kMaxFdsPerSend) return IoResult::kFailed;
  iovec iov{const_cast<char*>(bytes.data()), bytes.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFdsPerSend)];
  if (!fds.empty()) {
    msg.msg_control = control;
    msg.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
  }
  ssize_t n;
  do {
    // Without MSG_NOSIGNAL, a peer that has closed would raise SIGPIPE instead of giving kFailed.
    n = ::sendmsg(socket, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? IoResult::kAgain : IoResult::kFailed;
  // Can be less than bytes.size(); the descriptors have gone with the first bytes, so only the
  // remaining bytes are to be sent again.
  sent = static_cast<std::size_t>(n);
  return IoResult::kDone;
}

}  // namespace wendro::wayland_filter
