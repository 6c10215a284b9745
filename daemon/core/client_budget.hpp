#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

#include "proto/client_limits.hpp"

namespace wendro::daemon::core {

/// Sets the allocator up so that freed memory goes back to the system when a trim asks (see
/// client_budget.cpp). Call first thing in main, before any other thread allocates; calling it
/// again does nothing.
void set_up_allocator();

/// What all connections together make the daemon hold: request lines being read, values being
/// built and handled, replies not yet sent. Used on the runtime thread only.
///
/// Nothing legal is refused for the budget: over it, work waits. A connection that holds more
/// than `small_holding` reads no further while the budget's free part is used up (what it holds
/// drains first: its replies are sent, its line is answered); one that holds less is always read,
/// from the reserve. Large builds take turns in the order they asked: one runs whatever the
/// budget holds, more only while they fit.
///
/// When what is held falls well below its last high mark, the heap's free pages are handed back
/// to the system (on the blocking pool), so a burst of large work does not leave the daemon large.
class ClientBudget {
 public:
  struct Limits {
    std::size_t total = proto::limits::kClientBudget;
    std::size_t reserve = proto::limits::kClientReserve;
    std::size_t small_holding = proto::limits::kSmallHolding;
    std::size_t large_build = proto::limits::kLargeBuild;
  };

  ClientBudget(asio::any_io_executor executor, Limits limits);
  ClientBudget(const ClientBudget&) = delete;
  ClientBudget& operator=(const ClientBudget&) = delete;

  /// The daemon's one budget, made by the first connection and gone with the last.
  static std::shared_ptr<ClientBudget> shared(asio::any_io_executor executor);

  /// One connection's share.
  class Account {
   public:
    explicit Account(std::shared_ptr<ClientBudget> budget) : budget_(std::move(budget)) {}
    ~Account();
    Account(const Account&) = delete;
    Account& operator=(const Account&) = delete;

    void set_buffered(std::size_t bytes) { set(buffered_, bytes); }
    void set_unsent(std::size_t bytes) { set(unsent_, bytes); }
    std::size_t held() const { return buffered_ + building_ + unsent_; }
    ClientBudget& budget() const { return *budget_; }

   private:
    friend class ClientBudget;
    void set(std::size_t& part, std::size_t bytes);

    std::shared_ptr<ClientBudget> budget_;
    std::size_t buffered_ = 0;
    std::size_t building_ = 0;
    std::size_t unsent_ = 0;
  };

  /// A value being built and handled: its cost stays in its account while this lives.
  class Build {
   public:
    Build() = default;
    Build(Build&& other) noexcept { *this = std::move(other); }
    Build& operator=(Build&& other) noexcept;
    ~Build() { release(); }
    void release();

   private:
    friend class ClientBudget;
    Account* account_ = nullptr;
    std::size_t cost_ = 0;
    bool large_ = false;
  };

  /// Waits until the connection may take more input: it holds little, the budget has room, or
  /// `gone` says its peer has left (what is left of its input is bounded by the socket's buffer,
  /// and it must still be carried out).
  asio::awaitable<void> wait_to_read(const Account& account, const bool& gone);
  /// Waits for the turn of a value that costs `cost` to build; holds the cost until the `Build`
  /// goes. A small one goes at once.
  asio::awaitable<Build> start_build(Account& account, std::size_t cost);

  /// Wakes every waiter to look again (a connection's peer has left).
  void wake();

  std::size_t held() const { return held_; }
  std::size_t large_builds() const { return large_builds_; }

 private:
  bool may_read(const Account& account) const;
  void changed(std::size_t before);
  void hand_back_memory();

  Limits limits_;
  std::size_t held_ = 0;
  std::size_t high_mark_ = 0;
  std::size_t large_builds_ = 0;
  std::size_t waiters_ = 0;
  std::uint64_t next_ticket_ = 0;
  std::deque<std::uint64_t> build_turns_;
  // Armed once, never expires: waiters wait on it and `cancel` wakes them all.
  asio::steady_timer changed_;
  asio::steady_timer trim_again_;
};

}  // namespace wendro::daemon::core
