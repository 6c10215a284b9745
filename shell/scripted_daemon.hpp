#pragma once

// For tests: a daemon stand-in on a real Unix socket that answers each connection's request
// line with what the test's function gives. The shell's tests know it by this name.

// What this header has always brought along, which its includers may lean on.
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
#include "testing/scripted_daemon.hpp"

namespace wendro::shell {

using ScriptedDaemon = ::wendro::testing::ScriptedDaemon;

}  // namespace wendro::shell
