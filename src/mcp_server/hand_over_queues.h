#pragma once
// What the hand-overs of every MCP server of the program share: a queue per pane, and the
// calls under way from one pane to another.
//
// One hand-over at a time per pane: a text typed into a pane while another sender's text is
// still in its input line is glued to it, and both would take the one answer as theirs. A
// sender holds the front of the pane's queue from its first look at the pane to its answer;
// the next one waits, in the order they came, for as long as its own time-out allows.
//
// No circle of panes waiting on each other: a pane whose agent has called send_to_pane stays
// at work until that call ends, so a call from A to B while B waits, directly or through other
// panes, on a call to A would leave every pane of the circle waiting for the next one until
// their time-outs ran out. Such a call is refused at once; the refused agent can end its turn,
// which frees the others.
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

namespace tasven::mcp {

class HandOverQueues : public std::enable_shared_from_this<HandOverQueues> {
 public:
  using Clock = std::chrono::steady_clock;

  // A call under way from a pane (none: the program's global endpoint, on which no pane
  // waits) to a pane, on record until it goes.
  class Call {
   public:
    Call(Call&& other) noexcept
        : owner_(std::move(other.owner_)), from_(std::move(other.from_)), to_(std::move(other.to_)) {}
    Call& operator=(Call&&) = delete;
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    ~Call();

   private:
    friend class HandOverQueues;
    Call(std::shared_ptr<HandOverQueues> owner, std::optional<std::string> from, std::string to)
        : owner_(std::move(owner)), from_(std::move(from)), to_(std::move(to)) {}
    std::shared_ptr<HandOverQueues> owner_;
    std::optional<std::string> from_;
    std::string to_;
  };

  // The panes of a refused call's circle, from its target to its caller: each waits on a call
  // to the next.
  struct Circle {
    std::vector<std::string> panes;
  };

  // Puts a call from `from` to `to` on record, or refuses it when it would close a circle.
  // Checked and recorded under one lock: of two calls that would close a circle together, the
  // second to come is refused.
  std::variant<Call, Circle> begin_call(std::optional<std::string> from, std::string to);

  // The front of a pane's queue, held until it goes.
  class Place {
   public:
    Place(Place&& other) noexcept : owner_(std::move(other.owner_)), pane_(std::move(other.pane_)) {}
    Place& operator=(Place&&) = delete;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place();

   private:
    friend class HandOverQueues;
    Place(std::shared_ptr<HandOverQueues> owner, std::string pane) : owner_(std::move(owner)), pane_(std::move(pane)) {}
    std::shared_ptr<HandOverQueues> owner_;
    std::string pane_;
  };

  // Resumes at the front of the pane's queue, or with nothing when `deadline` comes first. A
  // caller that is cancelled while it waits leaves the queue at once (throwing
  // operation_aborted).
  boost::asio::awaitable<std::optional<Place>> reach_front(std::string pane, Clock::time_point deadline);

 private:
  struct Waiter {
    explicit Waiter(boost::asio::steady_timer t) : timer(std::move(t)) {}
    boost::asio::steady_timer timer;  // on the waiter's executor; reaching the front cancels it there
    bool at_front = false;            // under lock_
  };
  struct Queue {
    bool held = false;
    std::deque<std::shared_ptr<Waiter>> waiting;
  };

  // Takes a waiter out of the queue; true when it reached the front instead.
  bool withdraw(const std::string& pane, const std::shared_ptr<Waiter>& waiter);
  void release(const std::string& pane);
  void end_call(const std::string& from, const std::string& to);
  // Under lock_: the panes from `to` to `from` along calls under way, when there is such a path.
  std::optional<std::vector<std::string>> path_of_calls(const std::string& to, const std::string& from) const;

  std::mutex lock_;
  std::map<std::string, Queue> panes_;
  // Calls under way from a pane, by caller; a pane may have several at once.
  std::multimap<std::string, std::string> calls_;
};

}  // namespace tasven::mcp
