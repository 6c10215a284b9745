#pragma once

// A daemon stand-in on a real Unix socket: records every request and answers through the
// test's handler, so a page's calls can be compared.

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/scripted_daemon.hpp"

namespace wendro::apps {

/// The shared scripted daemon, with handlers that answer on the bare socket.
class FakeDaemon {
 public:
  using Handler = std::function<void(int fd, const nlohmann::json& request)>;

  FakeDaemon(std::string path, Handler handler);
  FakeDaemon(const FakeDaemon&) = delete;
  FakeDaemon& operator=(const FakeDaemon&) = delete;

  static void send(int fd, const nlohmann::json& message);
  static void reply(int fd, const nlohmann::json& request, const nlohmann::json& result);
  static void refuse(int fd, const nlohmann::json& request, int code, const std::string& message);

  /// Every request so far, in arrival order.
  std::vector<nlohmann::json> requests() { return daemon_.parsed_requests(); }

 private:
  testing::ScriptedDaemon daemon_;
};

}  // namespace wendro::apps
