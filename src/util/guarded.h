#pragma once
// A value behind a blocking mutex that remembers when a holder left its locked section by
// an exception. Such a lock is "poisoned": the value may be half-changed, so every later
// lock() reports it instead of handing the value out. Poisoning never stops the program;
// each caller decides what to do instead.
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace tasven::util {

template <class T>
class Guarded {
 public:
  template <class... A>
  explicit Guarded(A&&... args) : value_(std::forward<A>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  class Guard {
   public:
    explicit Guard(Guarded& owner) : owner_(&owner), lock_(owner.m_), exceptions_(std::uncaught_exceptions()) {}
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)), exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poisoned_.store(true);
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  // The value, locked; nothing (and the lock released) when the lock is poisoned.
  std::optional<Guard> lock() {
    Guard g(*this);
    if (poisoned_.load()) return std::nullopt;
    return std::optional<Guard>(std::move(g));
  }

  bool poisoned() const { return poisoned_.load(); }

  static constexpr const char* kPoisonedText = "a holder of the lock failed while holding it";

 private:
  std::mutex m_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace tasven::util
