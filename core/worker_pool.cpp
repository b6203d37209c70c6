/*
 * Runs jobs on a GLib thread pool and counts them, so that a caller can wait for the count to
 * reach zero. A job lives on the heap from run() until a pool thread has called it. Jobs sharing a
 * key wait in a queue that one pool job drains front to back.
 */
#include "worker_pool.h"

namespace corvel {

WorkerPool::WorkerPool(int threads) {
  pool_ = g_thread_pool_new(execute, this, threads, FALSE, nullptr);
}

WorkerPool::~WorkerPool() {
  // Waits for the queued jobs: a job may still be answering a command.
  g_thread_pool_free(pool_, FALSE, TRUE);
}

void WorkerPool::execute(gpointer job, gpointer self) {
  auto* task = static_cast<Job*>(job);
  (*task)();
  // Deleted before it is uncounted, so what the job owns is gone by the time wait_idle sees zero.
  delete task;
  static_cast<WorkerPool*>(self)->job_ended();
}

void WorkerPool::job_ended() {
  std::lock_guard guard(jobs_lock_);
  if (--jobs_ == 0) jobs_ended_.notify_all();
}

void WorkerPool::run(Job job) {
  {
    std::lock_guard guard(jobs_lock_);
    // Counted before the push, or a fast job could end first and wrap the unsigned count.
    ++jobs_;
  }
  g_thread_pool_push(pool_, new Job(std::move(job)), nullptr);
}

bool WorkerPool::wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock guard(jobs_lock_);
  return jobs_ended_.wait_for(guard, limit, [this] { return jobs_ == 0; });
}

void WorkerPool::abandon(std::unique_ptr<WorkerPool> pool) {
  // Freed, it would wait for the stuck job; the process's end takes it.
  (void)pool.release();
}

void WorkerPool::run_serial(const std::string& key, Job job) {
  bool start = false;
  {
    std::lock_guard guard(serial_lock_);
    auto& queue = serial_[key];
    queue.push_back(std::move(job));
    // Size 1 means no drainer runs for this key; a job that makes it 2 is left to the running one.
    start = queue.size() == 1;
  }
  if (!start) return;
  run([this, key] {
    for (;;) {
      Job* next = nullptr;
      {
        std::lock_guard guard(serial_lock_);
        next = &serial_[key].front();
      }
      (*next)();
      std::lock_guard guard(serial_lock_);
      auto it = serial_.find(key);
      // The front stays queued while it runs, which keeps the size above 0 and a second drainer
      // from starting.
      it->second.pop_front();
      if (it->second.empty()) {
        serial_.erase(it);
        return;
      }
    }
  });
}

}  // namespace corvel
