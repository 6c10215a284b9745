/*
 * Drives MainChannel through the default main context by hand: pump and plain iterations stand in
 * for a running loop, so drain runs only when a test lets it.
 */
#include "shell/main_loop.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace wendro::shell {
namespace {

// The cap turns a condition that never holds into a failed assertion, not a hang.
void pump(const std::function<bool()>& done) {
  for (int i = 0; i < 100000 && !done(); ++i) g_main_context_iteration(nullptr, FALSE);
}

// With batches of 64, the first drain hands over 0 to 63 and queues itself again behind the
// marker, which so lands at index 64.
TEST(MainChannelTest, KeepsOrderAndLetsOtherWorkInDuringAFlood) {
  auto channel = MainChannel<int>::create();
  std::vector<std::string> seen;
  channel->set_receiver([&](int value) { seen.push_back(std::to_string(value)); });
  std::thread sender([&] {
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(channel->send(i));
  });
  sender.join();
  // Queued after the whole flood: it still runs before the flood is through.
  invoke_on_main([&] { seen.push_back("other"); });
  pump([&] { return seen.size() == 1001; });
  ASSERT_EQ(seen.size(), 1001u);
  std::vector<std::string> values;
  std::size_t other = seen.size();
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (seen[i] == "other") {
      other = i;
    } else {
      values.push_back(seen[i]);
    }
  }
  EXPECT_LT(other, 1000u) << "the flood kept the loop to itself";
  for (std::size_t i = 0; i < values.size(); ++i) ASSERT_EQ(values[i], std::to_string(i));
}

TEST(MainChannelTest, ClosedChannelRefusesAndDrops) {
  auto channel = MainChannel<int>::create();
  int received = 0;
  channel->set_receiver([&](int) { ++received; });
  ASSERT_TRUE(channel->send(1));
  channel->close();
  EXPECT_FALSE(channel->send(2));
  // The drain queued by the first send runs here, finds the channel closed and clears the queue.
  for (int i = 0; i < 10; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(received, 0) << "values still queued when the receiver closed are dropped";
}

}  // namespace
}  // namespace wendro::shell
