#pragma once

// A daemon stand-in on a real Unix socket: records every request and answers through the
// test's handler, so a page's calls can be compared.

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.hpp"

namespace wendro::apps {

class FakeDaemon {
 public:
  using Handler = std::function<void(int fd, const nlohmann::json& request)>;

  FakeDaemon(std::string path, Handler handler);
  ~FakeDaemon();
  FakeDaemon(const FakeDaemon&) = delete;
  FakeDaemon& operator=(const FakeDaemon&) = delete;

  static void send(int fd, const nlohmann::json& message);
  static void reply(int fd, const nlohmann::json& request, const nlohmann::json& result);
  static void refuse(int fd, const nlohmann::json& request, int code, const std::string& message);

  /// Every request so far, in arrival order.
  std::vector<nlohmann::json> requests();

 private:
  void accept_loop();
  void read_loop(int fd);

  std::string path_;
  Handler handler_;
  base::UniqueFd listener_;
  std::thread accept_thread_;
  std::mutex mutex_;
  std::vector<std::thread> readers_;
  std::set<int> open_;
  std::vector<nlohmann::json> requests_;
};

}  // namespace wendro::apps
