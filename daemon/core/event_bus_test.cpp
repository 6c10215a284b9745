// The broadcast bus: order, loss only past its capacity, sends from other threads, and the
// notification line's form.

#include "daemon/core/event_bus.hpp"

#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

namespace wendro::daemon::core {
namespace {

// Drains a receiver without waiting: what it would read once the runtime thread gets to it.
std::vector<EventBus::Received> drain(EventBus::Receiver& receiver) {
  // Stops at the first empty result, so the vector holds what was ready at that moment, with a
  // Lagged entry standing where events were lost.
  std::vector<EventBus::Received> out;
  while (auto got = receiver.try_next()) out.push_back(std::move(*got));
  return out;
}

// Works only for an entry that holds an UpdatesEvent: on Lagged, Closed or another kind of event
// std::get throws, which fails the test instead of yielding a wrong number.
std::uint32_t count_of(const EventBus::Received& r) {
  return std::get<UpdatesEvent>(*std::get<std::shared_ptr<const Event>>(r)).count;
}

TEST(EventBusTest, EventsWithoutReceiversAreDropped) {
  asio::io_context io;
  auto bus = std::make_shared<EventBus>();
  bus->send(UpdatesEvent{1});
  // Subscribing between the two sends is the point here: the receiver's position starts after
  // event 1, so event 2 is the only one it can read.
  auto receiver = EventBus::subscribe(bus, io.get_executor());
  bus->send(UpdatesEvent{2});
  auto got = drain(*receiver);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(count_of(got[0]), 2u);
}

// The numbers follow from the default capacity: 300 events sent less the 256 the ring holds leaves
// 44 lost, and each receiver reads one Lagged entry plus 256 events, 257 in all.
TEST(EventBusTest, ABurstFromOtherThreadsPastTheCapacityReportsTheLoss) {
  asio::io_context io;
  auto bus = std::make_shared<EventBus>();
  auto a = EventBus::subscribe(bus, io.get_executor());
  auto b = EventBus::subscribe(bus, io.get_executor());
  // 300 events from four threads while no receiver runs.
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&, t] {
      // Each value is unique (thread 0 sends 0 to 74, thread 3 sends 225 to 299), so equal lists
      // of counts mean the very same events.
      for (int i = 0; i < 75; ++i) bus->send(UpdatesEvent{static_cast<std::uint32_t>(t * 75 + i)});
    });
  }
  // All sends must be over before the first drain; a receiver reading in between could lose fewer
  // than 44 events.
  for (auto& s : senders) s.join();
  std::vector<std::uint32_t> seen_by_a;
  for (auto* receiver : {a.get(), b.get()}) {
    auto got = drain(*receiver);
    ASSERT_EQ(got.size(), 257u);
    ASSERT_TRUE(std::holds_alternative<EventBus::Lagged>(got[0]));
    EXPECT_EQ(std::get<EventBus::Lagged>(got[0]).missed, 44u);
    std::vector<std::uint32_t> counts;
    // Starts at 1 because entry 0 is the Lagged report, which count_of can't read.
    for (size_t i = 1; i < got.size(); ++i) counts.push_back(count_of(got[i]));
    // Every receiver sees the same events in the same order.
    if (seen_by_a.empty()) {
      // The threads interleave differently on every run, so no fixed order can be expected; what
      // the first receiver saw becomes the reference for the second.
      seen_by_a = counts;
    } else {
      EXPECT_EQ(counts, seen_by_a);
    }
  }
}

TEST(EventBusTest, AWaitingReceiverWakesForASendFromAnotherThread) {
  asio::io_context io;
  auto bus = std::make_shared<EventBus>();
  auto receiver = EventBus::subscribe(bus, io.get_executor());
  std::vector<std::uint32_t> got;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    for (;;) {
      auto next = co_await receiver->next();
      // The loop's only regular way out; without the close below the coroutine would go on waiting
      // for another event.
      if (std::holds_alternative<EventBus::Closed>(next)) co_return;
      got.push_back(count_of(next));
    }
  }, asio::detached);
  std::thread sender([&] {
    // 100 events stay below the capacity of 256, so the receiver can't lag however late it runs,
    // and a single sender fixes the order: value i ends up at index i.
    for (std::uint32_t i = 0; i < 100; ++i) bus->send(UpdatesEvent{i});
    // Closing right after the last send loses nothing, since Closed is delivered only after the
    // events still unread.
    bus->close();
  });
  io.run();
  sender.join();
  ASSERT_EQ(got.size(), 100u);
  for (std::uint32_t i = 0; i < 100; ++i) EXPECT_EQ(got[i], i);
}

TEST(EventTest, NotificationLinesAndTheAppFilter) {
  // The fields left unset matter too: absent optionals and empty warnings must not show up in the
  // expected line, while chars, elapsed_ms and files appear even when zero or empty.
  Job job;
  job.id = 3;
  job.request = "a clock";
  job.app_id = "clock";
  job.kind = proto::JobKind::kCreate;
  job.state = JobState::kRunning;
  job.name = "Clock";
  struct Case {
    Event event;
    std::string line;
    bool app;
  };
  std::vector<Case> cases = {
      {ModelReadyEvent{true}, R"({"jsonrpc":"2.0","method":"event","params":{"ready":true,"type":"model.ready"}})", true},
      {SessionEvent{"lock", std::nullopt}, R"({"jsonrpc":"2.0","method":"event","params":{"cmd":"lock","type":"session"}})", false},
      {JobEvent{job}, R"({"jsonrpc":"2.0","method":"event","params":{"job":{"app_id":"clock","chars":0,"elapsed_ms":0,"files":[],"id":3,"kind":"create","name":"Clock","request":"a clock","state":"running"},"type":"job"}})", false},
      {AppUpdatedEvent{"notes", "1.1"}, R"({"jsonrpc":"2.0","method":"event","params":{"app_id":"notes","type":"app.updated","version":"1.1"}})", true},
      {PreviewClosedEvent{9}, R"({"jsonrpc":"2.0","method":"event","params":{"job":9,"type":"preview.closed"}})", true},
      {GrantsChangedEvent{"notes", {{"a.com"}, true}}, R"({"jsonrpc":"2.0","method":"event","params":{"app_id":"notes","grants":{"clipboard":true,"network":["a.com"]},"type":"grants.changed"}})", true},
      {AppsChangedEvent{}, R"({"jsonrpc":"2.0","method":"event","params":{"type":"apps.changed"}})", false},
      {UpdatesEvent{2}, R"({"jsonrpc":"2.0","method":"event","params":{"count":2,"type":"updates"}})", false},
      {PermissionClosedEvent{1}, R"({"jsonrpc":"2.0","method":"event","params":{"id":1,"type":"permission.closed"}})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(event_notification(c.event), c.line + "\n");
    EXPECT_EQ(app_event_filter(c.event), c.app);
    EXPECT_TRUE(all_events_filter(c.event));
  }
  // Only the filter is checked for this event, not its notification line.
  EXPECT_TRUE(app_event_filter(ThemeEvent{}));
}

}  // namespace
}  // namespace wendro::daemon::core
