#pragma once

// For tests: a daemon stand-in on a real Unix socket that answers each connection's request
// line with what the test's function gives.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.hpp"

namespace wendro::shell {

// Serves each connection by reading one request line and writing what `answer` gives for it.
class ScriptedDaemon {
 public:
  ScriptedDaemon(std::string path, std::function<std::string(const std::string&)> answer)
      : path_(std::move(path)), answer_(std::move(answer)) {
    listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_.get(), 16), 0);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedDaemon() {
    stop_ = true;
    thread_.join();
    for (std::thread& worker : workers_) worker.join();
    ::unlink(path_.c_str());
  }
  /// Keeps event streams open this long after their reply.
  void linger(std::chrono::milliseconds time) { linger_ = time; }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd fd{listener_.get(), POLLIN, 0};
      if (::poll(&fd, 1, 50) <= 0) continue;
      base::UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client) continue;
      std::string line;
      char c;
      while (::read(client.get(), &c, 1) == 1 && c != '\n') line += c;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(line);
      }
      // Each connection on its own thread: an event stream stays open while calls go on.
      workers_.emplace_back([this, fd = std::move(client), line]() mutable {
        const std::string reply = answer_(line);
        (void)!::send(fd.get(), reply.data(), reply.size(), MSG_NOSIGNAL);
        if (linger_ && line.find("events.subscribe") != std::string::npos) {
          std::this_thread::sleep_for(*linger_);
        }
      });
    }
  }

  std::string path_;
  std::function<std::string(const std::string&)> answer_;
  base::UniqueFd listener_;
  std::atomic<bool> stop_ = false;
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::optional<std::chrono::milliseconds> linger_;
  std::vector<std::thread> workers_;  ///< touched by the serving thread only, then joined
  std::thread thread_;
};

}  // namespace wendro::shell
