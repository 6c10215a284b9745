#include "daemon/core/client_budget.hpp"

#include <malloc.h>

#include <atomic>
#include <chrono>

#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "daemon/core/blocking_pool.hpp"

namespace wendro::daemon::core {
namespace {

// What held memory must fall by, below its last high mark, before the heap is trimmed: small
// enough that a drained reply or line gives its pages back, large enough that a busy daemon
// does not trim all the time.
constexpr std::size_t kTrimStep = 16 * proto::limits::kMiB;

// One trim at a time, whatever asks for it.
std::atomic<bool> trim_pending{false};
constexpr auto kTrimAgainAfter = std::chrono::seconds(1);

void trim_now() {
  if (trim_pending.exchange(true)) return;
  // Trimming walks the heap's free blocks: on the pool, so the runtime thread goes on.
  asio::post(blocking_pool(), [] {
    trim_pending = false;
    ::malloc_trim(0);
  });
}

// Blocks of 1 MiB and more are mapped on their own and given back the moment they are freed.
// The allocator would otherwise raise that bound to the largest block freed so far (a 16 MiB
// line, a 32 MiB array), and with it the bound below which a heap keeps its free end: after one
// burst of large requests every thread's heap would keep up to 64 MiB.
constexpr int kMappedBlock = 1024 * 1024;

}  // namespace

void set_up_allocator() {
  static const bool done = [] {
    return ::mallopt(M_MMAP_THRESHOLD, kMappedBlock) == 1;
  }();
  (void)done;
}

ClientBudget::ClientBudget(asio::any_io_executor executor, Limits limits)
    : limits_(limits), changed_(executor), trim_again_(executor) {
  changed_.expires_at(asio::steady_timer::time_point::max());
}

std::shared_ptr<ClientBudget> ClientBudget::shared(asio::any_io_executor executor) {
  set_up_allocator();
  static std::weak_ptr<ClientBudget> current;
  auto budget = current.lock();
  if (!budget) {
    budget = std::make_shared<ClientBudget>(std::move(executor), Limits{});
    current = budget;
  }
  return budget;
}

ClientBudget::Account::~Account() {
  set(buffered_, 0);
  set(unsent_, 0);
  // A build outlives its account only by mistake; its cost goes with the account.
  set(building_, 0);
}

void ClientBudget::Account::set(std::size_t& part, std::size_t bytes) {
  if (part == bytes) return;
  ClientBudget& budget = *budget_;
  const std::size_t before = budget.held_;
  budget.held_ = budget.held_ - part + bytes;
  part = bytes;
  budget.changed(before);
}

void ClientBudget::changed(std::size_t before) {
  if (held_ > high_mark_) high_mark_ = held_;
  if (held_ >= before) return;
  if (waiters_ > 0) wake();
  if (held_ + kTrimStep <= high_mark_) {
    high_mark_ = held_;
    hand_back_memory();
  }
}

void ClientBudget::hand_back_memory() {
  trim_now();
  // Blocks freed on a pool thread while the trim walked that thread's heap stay behind it: a
  // second trim a moment later takes them too.
  trim_again_.expires_after(kTrimAgainAfter);
  trim_again_.async_wait([](const std::error_code& ec) {
    if (!ec) trim_now();
  });
}

void ClientBudget::wake() { changed_.cancel(); }

bool ClientBudget::may_read(const Account& account) const {
  return account.held() <= limits_.small_holding ||
         held_ + limits_.reserve <= limits_.total;
}

asio::awaitable<void> ClientBudget::wait_to_read(const Account& account, const bool& gone) {
  while (!gone && !may_read(account)) {
    ++waiters_;
    std::error_code ec;
    co_await changed_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    --waiters_;
  }
}

asio::awaitable<ClientBudget::Build> ClientBudget::start_build(Account& account,
                                                               std::size_t cost) {
  Build build;
  build.account_ = &account;
  build.cost_ = cost;
  if (cost > limits_.large_build) {
    const std::uint64_t ticket = next_ticket_++;
    build_turns_.push_back(ticket);
    for (;;) {
      const bool first = build_turns_.front() == ticket;
      if (first && (large_builds_ == 0 || held_ + cost <= limits_.total)) break;
      ++waiters_;
      std::error_code ec;
      co_await changed_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      --waiters_;
    }
    build_turns_.pop_front();
    ++large_builds_;
    build.large_ = true;
    // The next in turn may fit beside this one.
    if (!build_turns_.empty()) wake();
  }
  account.set(account.building_, account.building_ + cost);
  co_return build;
}

ClientBudget::Build& ClientBudget::Build::operator=(Build&& other) noexcept {
  if (this != &other) {
    release();
    account_ = other.account_;
    cost_ = other.cost_;
    large_ = other.large_;
    other.account_ = nullptr;
  }
  return *this;
}

void ClientBudget::Build::release() {
  if (!account_) return;
  Account& account = *account_;
  account_ = nullptr;
  ClientBudget& budget = account.budget();
  if (large_) {
    --budget.large_builds_;
    budget.wake();
  }
  account.set(account.building_, account.building_ - cost_);
}

}  // namespace wendro::daemon::core
