// A countdown for tests whose threads must meet.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace corvel::testing {

// A countdown whose wait gives up after a generous ceiling, so a job that
// never runs (or two jobs that never overlap) fails the test instead of
// hanging it. The ceiling measures nothing.
class Countdown {
 public:
  explicit Countdown(int count) : count_(count) {}
  void count_down() {
    std::lock_guard guard(lock_);
    if (--count_ <= 0) changed_.notify_all();
  }
  [[nodiscard]] bool wait() {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(60), [this] { return count_ <= 0; });
  }
  [[nodiscard]] bool arrive_and_wait() {
    count_down();
    return wait();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int count_;
};

}  // namespace corvel::testing
