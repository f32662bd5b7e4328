#pragma once
// One hand-over at a time per pane, for every MCP server of the program: a text typed into a
// pane while another sender's text is still in its input line is glued to it, and both would
// take the one answer as theirs. A sender holds the pane's turn from its first look at the pane
// to its answer; the next one waits, in the order they came, for as long as its own time-out
// allows.
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

namespace tasven::mcp {

class HandOverTurns : public std::enable_shared_from_this<HandOverTurns> {
 public:
  using Clock = std::chrono::steady_clock;

  // A pane's turn, held until it goes.
  class Turn {
   public:
    Turn(Turn&& other) noexcept : owner_(std::move(other.owner_)), pane_(std::move(other.pane_)) {}
    Turn& operator=(Turn&&) = delete;
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn();

   private:
    friend class HandOverTurns;
    Turn(std::shared_ptr<HandOverTurns> owner, std::string pane) : owner_(std::move(owner)), pane_(std::move(pane)) {}
    std::shared_ptr<HandOverTurns> owner_;
    std::string pane_;
  };

  // Resumes with the pane's turn, or with nothing when `deadline` comes first. A caller that
  // is cancelled while it waits leaves the queue at once (throwing operation_aborted).
  boost::asio::awaitable<std::optional<Turn>> take(std::string pane, Clock::time_point deadline);

 private:
  struct Waiter {
    explicit Waiter(boost::asio::steady_timer t) : timer(std::move(t)) {}
    boost::asio::steady_timer timer;  // on the waiter's executor; a grant cancels it there
    bool granted = false;             // under lock_
  };
  struct Queue {
    bool held = false;
    std::deque<std::shared_ptr<Waiter>> waiting;
  };

  // Takes a waiter out of the queue; true when it was granted the turn instead.
  bool withdraw(const std::string& pane, const std::shared_ptr<Waiter>& waiter);
  void release(const std::string& pane);

  std::mutex lock_;
  std::map<std::string, Queue> panes_;
};

}  // namespace tasven::mcp
