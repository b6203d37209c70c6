/*
 * Queues tasks under a lock and runs them in order from one callback on GLib's default main
 * context. The scheduled flag stays set until that callback finds the queue empty, so further
 * posts only append.
 */
#include "main_thread.h"

#include <glib.h>

#include <deque>
#include <mutex>

namespace corvel::main_thread {
namespace {

struct Queue {
  std::mutex lock;
  std::deque<std::function<void()>> tasks;
  bool scheduled = false;
};

Queue& queue() {
  static Queue instance;
  return instance;
}

gboolean drain(gpointer) {
  Queue& q = queue();
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard guard(q.lock);
      if (q.tasks.empty()) {
        q.scheduled = false;
        return G_SOURCE_REMOVE;
      }
      task = std::move(q.tasks.front());
      q.tasks.pop_front();
    }
    // Runs with the lock released, so a task may itself post.
    task();
  }
}

}  // namespace

void post(std::function<void()> task) {
  Queue& q = queue();
  bool schedule = false;
  {
    std::lock_guard guard(q.lock);
    q.tasks.push_back(std::move(task));
    schedule = !q.scheduled;
    q.scheduled = true;
  }
  // On the context's own thread this can run drain at once, which takes the lock: it must be free
  // by now.
  if (schedule) g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
}

bool is_current() { return g_main_context_is_owner(g_main_context_default()); }

}  // namespace corvel::main_thread
