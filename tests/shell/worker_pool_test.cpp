#include "worker_pool.h"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>

#include "tests/shell/scratch_dir.h"
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fs_service.h"

namespace corvel {
namespace {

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

// ---------------------------------------------------------------------------
// Whole-file reads and writes

class TextFiles : public testing::ScratchDir {};

TEST_F(TextFiles, ShorterTextOverLongerLeavesExactlyTheShorter) {
  const std::string file = path("board.md");
  struct Step {
    std::string text;
  };
  const Step steps[] = {
      {"# Board\n\n## Todo\n\n- [ ] write the long card text here\n- [ ] and another one\n"},
      {"# B\n"},
      {""},
      {std::string("bin\0ary\xff\r\n", 11)},
      {"# Board\n\n## Done\n"},
  };
  put(file, "seed");
  for (const Step& step : steps) {
    ASSERT_TRUE(fs::write_file(file, step.text));
    EXPECT_EQ(contents(file), step.text);
    Result<std::string> read = fs::read_file(file);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read.value(), step.text);
  }
  // Nothing beside the file: no temporary left behind.
  GDir* dir = g_dir_open(dir_.c_str(), 0, nullptr);
  ASSERT_NE(dir, nullptr);
  std::vector<std::string> names;
  while (const char* name = g_dir_read_name(dir)) names.emplace_back(name);
  g_dir_close(dir);
  EXPECT_EQ(names, std::vector<std::string>{"board.md"});
}

TEST_F(TextFiles, NewFileGetsMode666LessTheUmask) {
  for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}, mode_t{027}}) {
    const std::string file = path("new-" + std::to_string(mask) + ".md");
    const mode_t previous = ::umask(mask);
    Result<void> written = fs::write_file(file, "# New\n");
    ::umask(previous);
    ASSERT_TRUE(written) << written.error();
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, static_cast<mode_t>(0666 & ~mask)) << "umask " << std::oct << mask;
    EXPECT_EQ(contents(file), "# New\n");
  }
}

TEST_F(TextFiles, RewritingKeepsTheFilesMode) {
  const std::string file = path("private.md");
  put(file, "old text that is longer");
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  ASSERT_TRUE(fs::write_file(file, "new"));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, static_cast<mode_t>(0600));
}

TEST_F(TextFiles, ErrorTextsNameThePathAsGivenAndTheOsError) {
  const std::string missing_dir = path("gone") + "/b.md";
  const std::string missing = path("missing.md");
  const std::string folder = path("folder.md");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const std::string dotted = dir_ + "/./missing.md";

  Result<std::string> read_missing = fs::read_file(missing);
  ASSERT_FALSE(read_missing);
  EXPECT_EQ(read_missing.error(),
            "failed to open file at path: " + missing + " with error: No such file or directory (os error 2)");

  Result<std::string> read_dotted = fs::read_file(dotted);
  ASSERT_FALSE(read_dotted);
  EXPECT_EQ(read_dotted.error(),
            "failed to open file at path: " + dotted + " with error: No such file or directory (os error 2)");

  Result<std::string> read_folder = fs::read_file(folder);
  ASSERT_FALSE(read_folder);
  EXPECT_EQ(read_folder.error(),
            "failed to read file as text at path: " + folder + " with error: Is a directory (os error 21)");

  Result<void> write_missing_dir = fs::write_file(missing_dir, "# B\n");
  ASSERT_FALSE(write_missing_dir);
  EXPECT_EQ(write_missing_dir.error(),
            "failed to open file at path: " + missing_dir + " with error: No such file or directory (os error 2)");

  Result<void> write_folder = fs::write_file(folder, "# B\n");
  ASSERT_FALSE(write_folder);
  EXPECT_EQ(write_folder.error(),
            "failed to open file at path: " + folder + " with error: Is a directory (os error 21)");
}

TEST_F(TextFiles, ReadingAnEmptyFileGivesNothingAndLeavesBytesAlone) {
  const std::string empty = path("empty.md");
  put(empty, "");
  Result<std::string> nothing = fs::read_file(empty);
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing.value(), "");

  // The page decodes; the shell hands over the bytes as they are.
  const std::string raw = std::string("\xef\xbb\xbf# B\r\n\xc3\x28\0", 11);
  const std::string file = path("raw.md");
  put(file, raw);
  Result<std::string> bytes = fs::read_file(file);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes.value(), raw);
}

TEST_F(TextFiles, LargeFileRoundTrips) {
  // Larger than one read buffer, and not a multiple of it.
  std::string text;
  for (int i = 0; text.size() < 300000; ++i) text += "- [ ] card " + std::to_string(i) + "\n";
  const std::string file = path("large.md");
  ASSERT_TRUE(fs::write_file(file, text));
  Result<std::string> read = fs::read_file(file);
  ASSERT_TRUE(read);
  EXPECT_EQ(read.value(), text);
}

TEST_F(TextFiles, ConcurrentWritersOnOnePathEndWithTheLastText) {
  const std::string file = path("shared.md");
  put(file, "");
  constexpr int kWriters = 20;
  Countdown done(kWriters);
  std::mutex lock;
  std::vector<std::string> seen_before;
  auto text_of = [](int i) {
    // Lengths go up and down, so a truncation that lands late shows.
    return "# Board " + std::to_string(i) + "\n" + std::string((i * 7919) % 5000, static_cast<char>('a' + i % 26));
  };
  WorkerPool pool(4);
  for (int i = 0; i < kWriters; ++i) {
    pool.run_serial(file, [&, i] {
      // Each writer must find exactly what the one before it wrote.
      Result<std::string> before = fs::read_file(file);
      Result<void> written = fs::write_file(file, text_of(i));
      {
        std::lock_guard guard(lock);
        seen_before.push_back(before ? before.value() : before.error());
        EXPECT_TRUE(written) << written.error();
      }
      done.count_down();
    });
  }
  ASSERT_TRUE(done.wait());
  ASSERT_EQ(seen_before.size(), static_cast<std::size_t>(kWriters));
  EXPECT_EQ(seen_before[0], "");
  for (int i = 1; i < kWriters; ++i) EXPECT_EQ(seen_before[i], text_of(i - 1)) << "writer " << i;
  EXPECT_EQ(contents(file), text_of(kWriters - 1));
}

}  // namespace
}  // namespace corvel
