/*
 * Lets tests answer requests on a bare socket descriptor while the shared ScriptedDaemon does the
 * serving and recording.
 */
#include "apps/tests/fake_daemon.hpp"

namespace wendro::apps {

using nlohmann::json;
using testing::ScriptedDaemon;

FakeDaemon::FakeDaemon(std::string path, Handler handler)
    : daemon_(std::move(path), ScriptedDaemon::Handler([handler = std::move(handler)](
                                                           ScriptedDaemon::Connection& connection,
                                                           const json& request) {
                // Only the descriptor is passed on, so handlers answer through the static helpers.
                handler(connection.fd(), request);
              })) {}

void FakeDaemon::send(int fd, const json& message) {
  // dump() without an indent escapes line feeds inside strings, so the one added here ends the
  // message.
  ScriptedDaemon::write_all(fd, message.dump() + "\n");
}

void FakeDaemon::reply(int fd, const json& request, const json& result) {
  ScriptedDaemon::write_all(fd, ScriptedDaemon::reply_line(request, result));
}

void FakeDaemon::refuse(int fd, const json& request, int code, const std::string& message) {
  ScriptedDaemon::write_all(fd, ScriptedDaemon::error_line(request, code, message));
}

}  // namespace wendro::apps
