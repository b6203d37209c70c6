// The worker threads that run commands off the main thread, so file access,
// dialogs waiting and clipboard reads never block the window.
#pragma once

#include <glib.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <type_traits>
#include <mutex>
#include <string>

namespace corvel {

// A job that may own move-only things (a command's responder).
class Job {
 public:
  Job() = default;
  template <typename F>
  Job(F&& f) : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(f))) {}  // NOLINT
  void operator()() { (*impl_)(); }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void operator()() = 0;
  };
  template <typename F>
  struct Impl final : Base {
    explicit Impl(F&& f) : fn(std::move(f)) {}
    explicit Impl(const F& f) : fn(f) {}
    void operator()() override { fn(); }
    F fn;
  };
  std::unique_ptr<Base> impl_;
};

class WorkerPool {
 public:
  explicit WorkerPool(int threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void run(Job job);

  // Jobs with the same key run one at a time, in the order submitted; jobs of
  // different keys run independently.
  void run_serial(const std::string& key, Job job);

 private:
  static void execute(gpointer job, gpointer self);

  GThreadPool* pool_ = nullptr;
  std::mutex serial_lock_;
  std::map<std::string, std::deque<Job>> serial_;  // front is running
};

}  // namespace corvel
