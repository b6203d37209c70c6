#include "worker_pool.h"

namespace corvel {

WorkerPool::WorkerPool(int threads) {
  pool_ = g_thread_pool_new(execute, this, threads, FALSE, nullptr);
}

WorkerPool::~WorkerPool() {
  // Waits for the queued jobs: a job may still be answering a command.
  g_thread_pool_free(pool_, FALSE, TRUE);
}

void WorkerPool::execute(gpointer job, gpointer) {
  auto* task = static_cast<Job*>(job);
  (*task)();
  delete task;
}

void WorkerPool::run(Job job) {
  g_thread_pool_push(pool_, new Job(std::move(job)), nullptr);
}

void WorkerPool::run_serial(const std::string& key, Job job) {
  bool start = false;
  {
    std::lock_guard guard(serial_lock_);
    auto& queue = serial_[key];
    queue.push_back(std::move(job));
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
      it->second.pop_front();
      if (it->second.empty()) {
        serial_.erase(it);
        return;
      }
    }
  });
}

}  // namespace corvel
