/*
 * Checks that the HTTP client refuses a TLS server whose certificate no system authority signed.
 * The fixture makes a key and certificate with the openssl command, starts a server on a free port
 * and reads that port from its output; port 0 tells the test that a step failed. The test then
 * points the client at the server through a resolver of its own.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "base/child_process.hpp"
#include "daemon/core/http/client.hpp"
#include "testing/test_env.hpp"

namespace wendro::daemon::http {
namespace {

// A TLS server on 127.0.0.1 with a self-signed certificate for "tls.test": `openssl s_server`,
// which prints the port it listens on.
class SelfSignedServer {
 public:
  SelfSignedServer() {
    base::ChildSpec make;
    make.argv = {"openssl",
                 "req",
                 "-x509",
                 "-newkey",
                 "ec",
                 "-pkeyopt",
                 "ec_paramgen_curve:prime256v1",
                 "-nodes",
                 "-keyout",
                 dir_ / "key.pem",
                 "-out",
                 dir_ / "cert.pem",
                 "-days",
                 "1",
                 "-subj",
                 "/CN=tls.test",
                 "-addext",
                 "subjectAltName=DNS:tls.test"};
    make.out = base::Stdio::kPipe;
    make.err = base::Stdio::kPipe;
    auto made = base::run_captured(make);
    if (!made || !made->status.success()) return;
    base::ChildSpec serve;
    serve.argv = {"openssl",         "s_server", "-accept",        "127.0.0.1:0", "-cert",
                  dir_ / "cert.pem", "-key",     dir_ / "key.pem", "-www"};
    serve.out = base::Stdio::kPipe;
    serve.err = base::Stdio::kNull;
    auto child = base::Child::spawn(serve);
    if (!child) return;
    server_.emplace(std::move(child).value());
    std::string seen;
    // Reads until a full line holding ACCEPT has come. While the word is missing the inner find
    // gives npos, the outer search from there also fails, and reading goes on. Each wait is
    // limited to 5 seconds.
    while (seen.find('\n', seen.find("ACCEPT")) == std::string::npos) {
      pollfd pfd{server_->stdout_pipe().get(), POLLIN, 0};
      if (poll(&pfd, 1, 5000) <= 0) return;
      char buffer[256];
      ssize_t n = read(server_->stdout_pipe().get(), buffer, sizeof buffer);
      if (n <= 0) return;
      seen.append(buffer, static_cast<std::size_t>(n));
    }
    std::size_t colon = seen.find(':', seen.find("ACCEPT"));
    port_ = std::stoi(seen.substr(colon + 1));
  }
  ~SelfSignedServer() {
    if (server_) server_->kill(SIGTERM);
  }
  int port() const { return port_; }

 private:
  // Declared before server_, so it is destroyed after it.
  wendro::testing::TempDir dir_;
  std::optional<base::Child> server_;
  int port_ = 0;
};

TEST(HttpClientTls, RefusesACertificateTheSystemDoesNotTrust) {
  SelfSignedServer server;
  ASSERT_NE(server.port(), 0) << "openssl could not start a local TLS server";
  Request request;
  request.url = *parse_url("https://tls.test:" + std::to_string(server.port()) + "/");
  // Maps tls.test to loopback without DNS, so the host name agrees with the certificate and trust
  // is what remains to fail.
  request.resolver = [](const std::string&) -> base::Result<std::vector<IpAddress>> {
    return std::vector<IpAddress>{*parse_ip_address("127.0.0.1")};
  };
  request.total_timeout = std::chrono::seconds(10);
  Outcome outcome = perform(request);
  ASSERT_FALSE(outcome.ok()) << "a self-signed certificate was accepted";
  EXPECT_EQ(outcome.failure->kind, FailureKind::kSend);
  EXPECT_FALSE(outcome.head.has_value());
  // A refused connection would fail too; the cause text shows that the certificate was the reason.
  EXPECT_NE(outcome.failure->cause.find("certificate"), std::string::npos)
      << outcome.failure->error << ": " << outcome.failure->cause;
}

}  // namespace
}  // namespace wendro::daemon::http
