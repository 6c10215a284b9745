// A connection's outgoing queue over a real socket pair: order across replies and events,
// which lines give way when events pile up, and the count of unsent bytes the reader waits on.

#include "daemon/core/out_queue.hpp"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <optional>
#include <string>
#include <thread>

#include "testing/memory_figures.hpp"

namespace wendro::daemon::core {
namespace {

using Socket = asio::local::stream_protocol::socket;

using wendro::testing::kMemoryFiguresHold;

// A queue whose writer has not started yet, so every line waits in it, and the far end of its
// socket.
struct Rig {
  explicit Rig(std::size_t max_events = OutQueue::kMaxQueuedEvents)
      : queue(std::make_shared<OutQueue>(io.get_executor(), max_events)),
        producer(std::in_place, queue) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    socket = std::make_shared<Socket>(io, asio::local::stream_protocol(), fds[0]);
    peer = fds[1];
  }
  ~Rig() { ::close(peer); }

  // Starts the writer, lets the producer go and returns everything the peer receives.
  std::string drain() {
    asio::co_spawn(io, OutQueue::write_connection(queue, socket), asio::detached);
    producer.reset();
    std::string out;
    // The writer shuts the sending direction when it ends; the peer reads up to there.
    std::thread reader([&] {
      char buffer[65536];
      ssize_t n;
      while ((n = ::read(peer, buffer, sizeof buffer)) > 0) out.append(buffer, n);
    });
    io.run();
    reader.join();
    return out;
  }

  asio::io_context io;
  std::shared_ptr<OutQueue> queue;
  std::optional<OutQueue::Producer> producer;
  std::shared_ptr<Socket> socket;
  int peer = -1;
};

TEST(OutQueueTest, EventsGiveWayOldestFirstAndRepliesNever) {
  Rig rig(3);
  auto& p = *rig.producer;
  EXPECT_TRUE(p.push("r1\n"));
  for (const char* e : {"e1\n", "e2\n", "e3\n", "e4\n", "e5\n"}) EXPECT_TRUE(p.push_event(e));
  EXPECT_TRUE(p.push("r2\n"));
  EXPECT_TRUE(p.push_event("e6\n"));
  EXPECT_TRUE(p.push("r3\n"));
  EXPECT_EQ(rig.queue->queued_events(), 3u);
  EXPECT_EQ(rig.queue->take_dropped(), 3u);
  EXPECT_EQ(rig.queue->take_dropped(), 0u);
  EXPECT_EQ(rig.drain(), "r1\ne4\ne5\nr2\ne6\nr3\n");
  EXPECT_EQ(rig.queue->unsent(), 0u);
}

TEST(OutQueueTest, ManySmallRepliesAndALongOneKeepTheirOrder) {
  Rig rig;
  std::string expected;
  for (int i = 0; i < 20000; ++i) {
    std::string line = std::to_string(i) + "\n";
    if (i == 7000) line = std::string(300 * 1024, 'x') + "\n";  // longer than a batch
    if (i % 1000 == 0) {
      rig.producer->push_event("event " + line);
      expected += "event " + line;
    } else {
      rig.producer->push(line);
      expected += line;
    }
  }
  EXPECT_GE(rig.queue->unsent(), expected.size());
  EXPECT_EQ(rig.drain(), expected);
  EXPECT_EQ(rig.queue->unsent(), 0u);
}

TEST(OutQueueTest, WhatWaitsCostsNoMoreThanTheQueueCounts) {
  // The reader's bound is only as good as this count: a reply after each event can't share a
  // block, and each such reply must cost what its allocation takes.
  struct Case {
    const char* name;
    bool events_between;
  };
  for (const Case& c : {Case{"replies alone", false}, Case{"a reply after each event", true}}) {
    SCOPED_TRACE(c.name);
    Rig rig(3);
    const std::string reply(90, 'r');
    std::size_t before = ::mallinfo2().uordblks;
    for (int i = 0; i < 20000; ++i) {
      rig.producer->push(reply + "\n");
      if (c.events_between) rig.producer->push_event("event\n");
    }
    std::size_t grown = ::mallinfo2().uordblks - before;
    if (kMemoryFiguresHold) {
      EXPECT_LE(grown, rig.queue->unsent() + 64 * 1024) << "unsent " << rig.queue->unsent();
    }
    EXPECT_GE(rig.queue->unsent(), 20000 * reply.size());
  }
}

TEST(OutQueueTest, AWaitForUnsentBytesEndsWhenTheWriterCatchesUp) {
  Rig rig;
  rig.producer->push(std::string(100000, 'a') + "\n");
  rig.producer->push(std::string(100000, 'b') + "\n");
  bool below = false;
  auto wait = [](std::shared_ptr<OutQueue> queue, bool& flag) -> asio::awaitable<void> {
    co_await OutQueue::wait_unsent_at_most(queue, 1000);
    flag = queue->unsent() <= 1000;
  };
  asio::co_spawn(rig.io, wait(rig.queue, below), asio::detached);
  std::string out = rig.drain();
  EXPECT_TRUE(below);
  EXPECT_EQ(out.size(), 200002u);
}

TEST(OutQueueTest, AfterTheWriterEndsLinesAreRefused) {
  Rig rig;
  ::shutdown(rig.peer, SHUT_RD);  // the peer is gone for writing: the first write fails
  rig.producer->push("r\n");
  auto keep = std::make_optional<OutQueue::Producer>(rig.queue);
  asio::co_spawn(rig.io, OutQueue::write_connection(rig.queue, rig.socket), asio::detached);
  rig.producer.reset();
  rig.io.run();
  EXPECT_TRUE(rig.queue->closed());
  EXPECT_FALSE(keep->push("late\n"));
  EXPECT_FALSE(keep->push_event("late\n"));
  EXPECT_EQ(rig.queue->unsent(), 0u);
}

TEST(OutQueueTest, AHangUpDropsWhatWaitsAndLetsEveryoneGo) {
  Rig rig;
  asio::io_context budget_io;
  auto budget = std::make_shared<ClientBudget>(budget_io.get_executor(), ClientBudget::Limits{});
  auto account = std::make_shared<ClientBudget::Account>(budget);
  auto queue = std::make_shared<OutQueue>(rig.io.get_executor(), OutQueue::kMaxQueuedEvents,
                                          account);
  OutQueue::Producer producer(queue);
  ASSERT_TRUE(producer.push(std::string(100000, 'r') + "\n"));
  ASSERT_TRUE(producer.push_event("{\"event\":1}\n"));
  EXPECT_GT(budget->held(), 100000u);
  int told = 0;
  queue->on_close([&] { ++told; });
  queue->hang_up();
  EXPECT_TRUE(queue->closed());
  EXPECT_EQ(told, 1);
  EXPECT_EQ(queue->unsent(), 0u);
  EXPECT_EQ(budget->held(), 0u);
  EXPECT_FALSE(producer.push("late\n"));
  // A hook set after the close runs at once.
  queue->on_close([&] { ++told; });
  EXPECT_EQ(told, 2);
  // The writer ends at once, with nothing written.
  asio::co_spawn(rig.io, OutQueue::write_connection(queue, rig.socket), asio::detached);
  rig.io.run();
  char byte;
  EXPECT_EQ(::read(rig.peer, &byte, 1), 0);
}

}  // namespace
}  // namespace wendro::daemon::core
