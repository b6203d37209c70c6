// The worker threads that run commands off the main thread, so file access,
// dialogs waiting and clipboard reads never block the window.
#pragma once

#include <glib.h>

#include <chrono>
#include <condition_variable>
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
  // Waits for the jobs still queued or running, as long as it takes: a job
  // may still be answering a command. Call wait_idle first where a job
  // that never ends (a hung network mount) must not hold the caller.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void run(Job job);

  // Jobs with the same key run one at a time, in the order submitted; jobs of
  // different keys run independently.
  void run_serial(const std::string& key, Job job);

  // Waits until every job submitted so far has ended, for at most `limit`;
  // whether they all did.
  bool wait_idle(std::chrono::milliseconds limit);

  // Lets go of the threads without waiting for their jobs: for a process
  // that is about to end while a job is stuck in a system call. The pool is
  // left to the end of the process.
  static void abandon(std::unique_ptr<WorkerPool> pool);

 private:
  static void execute(gpointer job, gpointer self);
  void job_ended();

  std::mutex jobs_lock_;
  std::condition_variable jobs_ended_;
  std::size_t jobs_ = 0;  // submitted and not yet ended

  GThreadPool* pool_ = nullptr;
  std::mutex serial_lock_;
  std::map<std::string, std::deque<Job>> serial_;  // front is running
};

}  // namespace corvel
