/*
 * Talks to greetd over its Unix socket, one request and one reply at a time. greetd_connect yields
 * the connection that greetd_roundtrip then uses; a message is a 32-bit length in the machine's
 * byte order followed by that many bytes. A successful round trip has read its whole reply, so the
 * next one starts at a message boundary. After an error the stream may stand in the middle of a
 * message.
 */
#include "greeter/greetd_client.hpp"

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace wendro::greeter {
namespace {

base::Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take just part of the bytes, hence the loop; MSG_NOSIGNAL turns a closed peer into
    // an error instead of a SIGPIPE, which by default ends the process.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Error(std::strerror(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

base::Status read_exact(int fd, char* into, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::recv(fd, into, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Error(std::strerror(errno));
    }
    // Zero bytes mean the other side closed, and without this check the loop would never end.
    if (n == 0) return base::Error("unexpected end of file");
    into += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

base::Result<GreetdConnection> greetd_connect() {
  const char* path = ::getenv("GREETD_SOCK");
  if (!path) return base::Error("GREETD_SOCK isn't set (run me from greetd)");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Equal length is refused too, since strcpy also writes the terminating zero.
  if (std::strlen(path) >= sizeof address.sun_path) {
    return base::Error(std::strerror(ENAMETOOLONG)).context("connecting to greetd");
  }
  std::strcpy(address.sun_path, path);
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return base::Error(std::strerror(errno)).context("connecting to greetd");
  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return base::Error(std::strerror(errno)).context("connecting to greetd");
  return GreetdConnection{std::move(fd)};
}

base::Result<Response> greetd_roundtrip(GreetdConnection& connection,
                                        const GreetdRequest& request) {
  SecretString body = write_request(request);
  if (body.text().size() >= (std::uint64_t{1} << 32)) return base::Error("message too long");
  // Length and body go out as one buffer, so greetd never sees a length without its text.
  SecretString frame;
  // Reserving the full size keeps append from reallocating, which could leave a copy of the secret
  // text in freed memory.
  frame.text().reserve(4 + body.text().size());
  const auto length = static_cast<std::uint32_t>(body.text().size());
  frame.text().append(reinterpret_cast<const char*>(&length), sizeof length);
  frame.text().append(body.text());
  body.wipe();
  WENDRO_TRY(write_all(connection.fd.get(), frame.view()));
  frame.wipe();

  std::uint32_t reply_length = 0;
  WENDRO_TRY(read_exact(connection.fd.get(), reinterpret_cast<char*>(&reply_length),
                        sizeof reply_length));
  // Checked before the buffer is allocated, because the number comes from the other side.
  if (reply_length > kMaxReplyBytes) {
    return base::Error("greetd sent a " + std::to_string(reply_length) + "-byte message");
  }
  std::string reply(reply_length, '\0');
  WENDRO_TRY(read_exact(connection.fd.get(), reply.data(), reply.size()));
  auto response = parse_response(reply);
  if (!response) return std::move(response).context("bad greetd response");
  return response;
}

}  // namespace wendro::greeter
