#pragma once
// A gate threads wait at until another thread opens it. It can be shut again for a new
// round; waiters of an open gate pass at once.
#include <condition_variable>
#include <mutex>

namespace tasven::util {

class Gate {
 public:
  explicit Gate(bool open = false) : open_(open) {}
  void open() {
    {
      std::lock_guard<std::mutex> l(m_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void shut() {
    std::lock_guard<std::mutex> l(m_);
    open_ = false;
  }
  void wait() const {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait(l, [this] { return open_; });
  }

 private:
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  bool open_;
};

}  // namespace tasven::util
