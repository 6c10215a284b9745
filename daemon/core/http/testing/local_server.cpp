/*
 * Runs a small HTTP server on loopback so that tests can script raw replies and look at what a
 * client sent. One thread waits for connections and starts another for each; that thread reads one
 * request, records it, and lets the handler write to the socket. The mutex guards the request log
 * and the thread list. The atomic stop flag, together with an eventfd, lets the destructor end and
 * join the threads.
 */
#include "daemon/core/http/testing/local_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cstdlib>
#include <stdexcept>

namespace wendro::daemon::http::testing {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

}  // namespace

std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
  std::optional<std::string> value;
  for (const auto& h : headers) {
    if (lower(h.name) == lower(name)) value = h.value;
  }
  return value;
}

// Repeats because send may take just part of the bytes. MSG_NOSIGNAL turns a write to a closed
// peer into an error return, where the default SIGPIPE would end the test process.
bool Connection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void Connection::pause(std::chrono::milliseconds delay) {
  auto until = std::chrono::steady_clock::now() + delay;
  while (!stopping_ && std::chrono::steady_clock::now() < until) {
    // Short sleeps let a stop be noticed within a few milliseconds, so the destructor's join is
    // not held up.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

LocalServer::LocalServer(Handler handler) : handler_(std::move(handler)) {
  listener_.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The zeroed port asks the kernel for a free one; getsockname below writes the chosen number
  // back into address.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (!listener_ || bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listener_.get(), 64) != 0 ||
      getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("the local test server could not listen on 127.0.0.1");
  port_ = ntohs(address.sin_port);
  wake_.reset(eventfd(0, EFD_CLOEXEC));
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The flag is set before the wake-up write, then the acceptor is joined first: it is what adds to
// connections_, so afterwards the list can be walked without the lock. A handler that blocks
// without watching for the stop holds the destructor up.
LocalServer::~LocalServer() {
  stopping_ = true;
  std::uint64_t one = 1;
  (void)!write(wake_.get(), &one, sizeof one);
  acceptor_.join();
  for (auto& thread : connections_) thread.join();
}

std::string LocalServer::url(std::string_view host, std::string_view path) const {
  return "http://" + std::string(host) + ":" + std::to_string(port_) + std::string(path);
}

std::vector<ReceivedRequest> LocalServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LocalServer::accept_loop() {
  while (!stopping_) {
    pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    // There is no timeout: a connection or the eventfd ends the wait, and an interrupted poll is
    // retried.
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    base::UniqueFd client(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client) continue;
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd = std::move(client)]() mutable { serve(std::move(fd)); });
  }
}

void LocalServer::serve(base::UniqueFd fd) {
  std::string data;
  auto read_more = [&]() -> bool {
    while (!stopping_) {
      pollfd pfd{fd.get(), POLLIN, 0};
      // Waits in slices of 20 ms so that stopping_ is seen even when the client sends nothing.
      int ready = poll(&pfd, 1, 20);
      if (ready == 0) continue;
      if (ready < 0) return false;
      char buffer[65536];
      ssize_t n = recv(fd.get(), buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      data.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
    return false;
  };
  std::size_t end;
  while ((end = data.find("\r\n\r\n")) == std::string::npos) {
    if (!read_more()) return;
  }
  ReceivedRequest request;
  // A view into data, which a later read_more may reallocate; what is kept from it is copied into
  // the request before the body is read.
  std::string_view head(data.data(), end);
  std::size_t line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  std::size_t first = request_line.find(' ');
  std::size_t second = request_line.find(' ', first + 1);
  request.method = std::string(request_line.substr(0, first));
  request.target = std::string(request_line.substr(first + 1, second - first - 1));
  while (line_end != std::string_view::npos) {
    std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    std::string_view line = head.substr(
        start, line_end == std::string_view::npos ? std::string_view::npos : line_end - start);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    request.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }
  std::size_t length = 0;
  if (auto given = request.header("content-length"))
    length = std::strtoull(given->c_str(), nullptr, 10);
  // The body starts after the four bytes that end the header block. Without a Content-Length the
  // length is 0 and the body empty; surplus bytes are dropped.
  while (data.size() < end + 4 + length) {
    if (!read_more()) return;
  }
  request.body = data.substr(end + 4, length);
  {
    std::lock_guard lock(mutex_);
    // Recorded before the handler runs, so a test that has its reply already finds the request in
    // requests().
    requests_.push_back(request);
  }
  Connection connection(fd.get(), stopping_);
  handler_(request, connection);
  shutdown(fd.get(), SHUT_RDWR);
}

std::string response(int status, const std::vector<ReceivedHeader>& headers,
                     std::string_view body) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  for (const auto& h : headers) out += h.name + ": " + h.value + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

}  // namespace wendro::daemon::http::testing
