#include "worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/units/countdown.h"

namespace corvel {
namespace {

using testing::Countdown;

// Lets submitters on several threads take strict turns, so the order in
// which the pool receives their jobs is known.
class Turns {
 public:
  void wait_for(int turn) {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return current_ == turn; });
  }
  void next() {
    std::lock_guard guard(lock_);
    ++current_;
    changed_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int current_ = 0;
};

TEST(RunSerial, OneKeyRunsOneAtATimeInSubmissionOrderAcrossThreads) {
  constexpr int kJobs = 60;
  constexpr int kSubmitters = 3;
  std::mutex lock;
  std::vector<int> order;
  int running = 0;
  int most_running = 0;
  Countdown done(kJobs);
  Turns turns;
  WorkerPool pool(4);  // last: it waits for its jobs before their state goes

  std::vector<std::thread> submitters;
  for (int s = 0; s < kSubmitters; ++s) {
    submitters.emplace_back([&, s] {
      std::mt19937 random(1234 + s);
      for (int job = s; job < kJobs; job += kSubmitters) {
        const auto pause = std::chrono::microseconds(random() % 1500);
        turns.wait_for(job);
        pool.run_serial("/home/ann/plan.md", [&, job, pause] {
          {
            std::lock_guard guard(lock);
            most_running = std::max(most_running, ++running);
            order.push_back(job);
          }
          std::this_thread::sleep_for(pause);
          {
            std::lock_guard guard(lock);
            --running;
          }
          done.count_down();
        });
        turns.next();
      }
    });
  }
  for (std::thread& t : submitters) t.join();
  ASSERT_TRUE(done.wait());

  std::vector<int> expected(kJobs);
  for (int i = 0; i < kJobs; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
  EXPECT_EQ(most_running, 1);
}

TEST(RunSerial, DifferentKeysRunAtTheSameTime) {
  Countdown meeting(2);  // each waits for the other to be running
  Countdown done(3);
  bool met_a = false;
  bool met_b = false;
  bool a_later_ran_after = false;
  std::mutex lock;
  WorkerPool pool(4);
  // Each job waits until the other key's job is running too: they can only
  // both finish if the pool runs them side by side.
  pool.run_serial("/home/ann/a.md", [&] {
    met_a = meeting.arrive_and_wait();
    done.count_down();
  });
  pool.run_serial("/home/ann/a.md", [&] {
    std::lock_guard guard(lock);
    a_later_ran_after = met_a;
    done.count_down();
  });
  pool.run_serial("/home/ann/b.md", [&] {
    met_b = meeting.arrive_and_wait();
    done.count_down();
  });
  ASSERT_TRUE(done.wait());
  EXPECT_TRUE(met_a);
  EXPECT_TRUE(met_b);
  EXPECT_TRUE(a_later_ran_after);
}

TEST(RunSerial, AFinishedKeyTakesNewJobs) {
  // One thread: once a plain job queued behind the key's runner has run, the
  // runner is finished and has cleared the key's queue.
  WorkerPool pool(1);
  for (int round = 0; round < 3; ++round) {
    auto ran = std::make_shared<Countdown>(1);
    auto idle = std::make_shared<Countdown>(1);
    pool.run_serial("/home/ann/plan.md", [ran] { ran->count_down(); });
    ASSERT_TRUE(ran->wait()) << "round " << round;
    pool.run([idle] { idle->count_down(); });
    ASSERT_TRUE(idle->wait());
  }
  // And while the key is still busy: the new job joins its queue.
  auto both = std::make_shared<Countdown>(2);
  auto release = std::make_shared<Countdown>(1);
  pool.run_serial("k", [both, release] {
    EXPECT_TRUE(release->wait());
    both->count_down();
  });
  pool.run_serial("k", [both] { both->count_down(); });
  release->count_down();
  ASSERT_TRUE(both->wait());
  auto last = std::make_shared<Countdown>(1);
  pool.run_serial("k", [last] { last->count_down(); });
  ASSERT_TRUE(last->wait());
}

// The end of the program waits for the jobs handed to workers (a save on
// its way), but only so long: a job stuck in a system call must not hold it.
TEST(WaitIdle, WaitsForEveryJobSubmittedButGivesUpAtItsLimit) {
  WorkerPool pool(2);
  EXPECT_TRUE(pool.wait_idle(std::chrono::milliseconds(0))) << "an idle pool";

  auto finished = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < 3; ++i) {
    pool.run_serial("one file", [finished] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ++*finished;
    });
  }
  EXPECT_TRUE(pool.wait_idle(std::chrono::seconds(60)));
  EXPECT_EQ(finished->load(), 3) << "every queued job ran before the pool was idle";

  auto release = std::make_shared<Countdown>(1);
  pool.run([release] { (void)release->wait(); });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(pool.wait_idle(std::chrono::milliseconds(200))) << "a stuck job keeps the pool busy";
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  release->count_down();
  EXPECT_TRUE(pool.wait_idle(std::chrono::seconds(60)));
}

TEST(WaitIdle, AnAbandonedPoolDoesNotWaitForItsStuckJob) {
  auto pool = std::make_unique<WorkerPool>(1);
  auto release = std::make_shared<Countdown>(1);
  auto started = std::make_shared<Countdown>(1);
  pool->run([release, started] {
    started->count_down();
    (void)release->wait();
  });
  ASSERT_TRUE(started->wait());
  WorkerPool* left = pool.get();
  WorkerPool::abandon(std::move(pool));  // returns at once, the job still running
  EXPECT_EQ(pool, nullptr);
  // A process would end here; the test frees what it left instead.
  release->count_down();
  ASSERT_TRUE(left->wait_idle(std::chrono::seconds(60)));
  delete left;
}

TEST(RunSerial, JobsAreDestroyedOnceRun) {
  // A job owns a command's responder; one never destroyed would leave the
  // page's call pending forever.
  auto token = std::make_shared<int>(7);
  std::weak_ptr<int> watch = token;
  int seen = 0;
  {
    WorkerPool pool(2);
    pool.run_serial("k", [owned = std::make_unique<std::shared_ptr<int>>(std::move(token)), &seen] { seen = **owned; });
    pool.run_serial("k", [] {});
  }  // waits for every queued job
  EXPECT_EQ(seen, 7);
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace corvel
