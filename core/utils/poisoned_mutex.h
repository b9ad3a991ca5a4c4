// A mutex that remembers a failure inside the lock. A thread that leaves a
// guarded section by an exception poisons the lock; later lockers still get
// the lock but learn that the data may be half-changed, and each caller
// decides whether to refuse (with its own message) or go on.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

#include "core/utils/error.h"

namespace bq {

template <class T, class Mutex = std::mutex>
class PoisonedMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_),
          was_poisoned_(other.was_poisoned_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poison();
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    // True when an earlier holder failed inside the lock.
    bool poisoned() const { return was_poisoned_; }

   private:
    friend class PoisonedMutex;
    explicit Guard(PoisonedMutex& owner)
        : owner_(&owner),
          lock_(owner.mutex_),
          exceptions_(std::uncaught_exceptions()),
          was_poisoned_(owner.poisoned_.load()) {}

    PoisonedMutex* owner_;
    std::unique_lock<Mutex> lock_;
    int exceptions_;
    bool was_poisoned_;
  };

  PoisonedMutex() = default;
  explicit PoisonedMutex(T value) : value_(std::move(value)) {}

  // Always takes the lock; the guard tells whether it is poisoned.
  Guard lock() { return Guard(*this); }

  // Takes the lock, or fails with `message` (and releases it) when poisoned.
  Result<Guard> lock_or_fail(const std::string& message) {
    Guard guard(*this);
    if (guard.poisoned()) return fail(message);
    return Result<Guard>(std::move(guard));
  }

  bool is_poisoned() const { return poisoned_.load(); }
  void poison() { poisoned_.store(true); }

 private:
  Mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

// A read-write lock with the same poisoning: a writer that leaves by an
// exception poisons it; readers only observe.
template <class T>
class PoisonedSharedMutex {
 public:
  class ReadGuard {
   public:
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_; }
    bool poisoned() const { return poisoned_; }

   private:
    friend class PoisonedSharedMutex;
    ReadGuard(std::shared_mutex& m, const T& v, bool p) : lock_(m), value_(&v), poisoned_(p) {}
    std::shared_lock<std::shared_mutex> lock_;
    const T* value_;
    bool poisoned_;
  };

  PoisonedSharedMutex() = default;
  explicit PoisonedSharedMutex(T value) : value_(std::move(value)) {}

  ReadGuard read() const { return ReadGuard(mutex_, value_, poisoned_.load()); }

  // Runs `f` on the value under the write lock; an exception poisons the lock.
  template <class F>
  bool write(F&& f) {
    std::unique_lock lock(mutex_);
    const bool was = poisoned_.load();
    try {
      f(value_);
    } catch (...) {
      poisoned_.store(true);
      throw;
    }
    return !was;
  }

  bool is_poisoned() const { return poisoned_.load(); }
  void poison() { poisoned_.store(true); }

 private:
  mutable std::shared_mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace bq
