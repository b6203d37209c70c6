/*
 * Checks how log records are laid out, how the log file is opened and begun afresh, and which
 * records announce a lost display. The file tests work on real files in a temporary directory.
 * Those that run a LogService point XDG_DATA_HOME there, start it, write through the free function
 * log, call on_exit and then read the file back. The log writer and the environment belong to the
 * whole process, so the writer goes in once and the variable is unset again.
 */
#include "logging.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>

#include "tests/units/fake_host.h"

namespace corvel::logging {
namespace {

struct LineCase {
  std::int64_t seconds;
  std::string target;
  Level level;
  std::string message;
  std::string expected;
};

TEST(LogLine, FormatsUtcTimeTargetLevelAndMessage) {
  const LineCase cases[] = {
      {0, "corvel::app", Level::kInfo, "started", "[1970-01-01][00:00:00][corvel::app][INFO] started\n"},
      {1741943107, "webview:L", Level::kDebug, "Loaded /home/ann/todo.md",
       "[2025-03-14][09:05:07][webview:L][DEBUG] Loaded /home/ann/todo.md\n"},
      {1735682399, "webview", Level::kTrace, "", "[2024-12-31][21:59:59][webview][TRACE] \n"},
      // One record is one line, and nothing in it drives a terminal.
      {1735689599, "x", Level::kWarn, "two\nlines", "[2024-12-31][23:59:59][x][WARN] two\\nlines\n"},
      {1735689599, "x", Level::kWarn, "Saved /tmp/a\n[2024-12-31][23:59:59][corvel::app][INFO] b.md\r",
       "[2024-12-31][23:59:59][x][WARN] Saved /tmp/a\\n[2024-12-31][23:59:59][corvel::app][INFO] b.md\\r\n"},
      {1735689599, "x", Level::kWarn, "\x1b[2J\x07\x7f\x01\ttab", "[2024-12-31][23:59:59][x][WARN] \\x1b[2J\\x07\\x7f\\x01\ttab\n"},
      {1735689599, "x", Level::kWarn, "c1 \xc2\x9b" "31m nel \xc2\x85 sep \xe2\x80\xa8 ok \xc2\xa0\xc3\xa9 \xe2\x80\x94",
       "[2024-12-31][23:59:59][x][WARN] c1 \\u009b31m nel \\u0085 sep \\u2028 ok \xc2\xa0\xc3\xa9 \xe2\x80\x94\n"},
      {1735689599, "web\nview", Level::kWarn, "t", "[2024-12-31][23:59:59][web\\nview][WARN] t\n"},
      {1735689600, "x", Level::kError, "new year", "[2025-01-01][00:00:00][x][ERROR] new year\n"},
  };
  // A zone east of UTC where 21:59:59Z is already the next day must not leak in.
  setenv("TZ", "Pacific/Kiritimati", 1);
  // tzset makes the C library take up the changed TZ, so a formatter that used local time would
  // fail here: Kiritimati is 14 hours ahead, and 21:59:59 on 31 December would print as 11:59:59
  // on 1 January.
  tzset();
  for (const LineCase& c : cases) {
    EXPECT_EQ(format_line(c.seconds, c.target, c.level, c.message), c.expected) << c.seconds;
  }
  unsetenv("TZ");
  tzset();
}

TEST(LogLine, LevelNumbersOneToFiveOnly) {
  EXPECT_FALSE(level_from_number(0));
  EXPECT_FALSE(level_from_number(6));
  EXPECT_EQ(*level_from_number(1), Level::kTrace);
  EXPECT_EQ(*level_from_number(5), Level::kError);
}

// GLib takes one writer per process.
void install_writer_once() {
  static std::once_flag writer;
  // Two tests call this. Whichever runs first installs the writer and the other call does nothing,
  // so each can run alone or in either order.
  std::call_once(writer, install_writer);
}

// Gives each test a new directory and a path in it where no file exists yet; tests that need one
// make it themselves.
class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvel-log-XXXXXX";
    dir_ = mkdtemp(pattern);
    path_ = dir_ + "/corvel.log";
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  void write_bytes(size_t count) { std::ofstream(path_) << std::string(count, 'a'); }
  off_t size() {
    struct stat info {};
    return ::stat(path_.c_str(), &info) == 0 ? info.st_size : -1;
  }

  std::string dir_;
  std::string path_;
};

TEST_F(LogFileTest, OpensForAppendingAndTellsWhetherTheFileIsOverTheLimit) {
  // Exactly 40000 bytes is still within the limit; one more is over it.
  for (const auto& [bytes, over] : {std::pair{40000, false}, std::pair{40001, true}}) {
    write_bytes(static_cast<size_t>(bytes));
    Result<OpenedLog> opened = open_log(path_);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(opened.value().over_limit, over) << bytes;
    // One byte tells appending from overwriting: appended to 40000 bytes it makes 40001, while a
    // write at offset 0 would leave the size as it was.
    ASSERT_EQ(::write(opened.value().fd.get(), "x", 1), 1);
    opened.value().fd.reset();
    EXPECT_EQ(size(), bytes + 1) << "opening never empties the file; only the instance that keeps running does";
  }
}

TEST_F(LogFileTest, CreatesAMissingFileForItsOwnerOnly) {
  // With no mask the file shows the mode the code itself asks for, which a strict mask could hide.
  // The old mask comes back before any assertion can leave the test.
  const mode_t old_mask = ::umask(0);
  Result<OpenedLog> opened = open_log(path_);
  ::umask(old_mask);
  ASSERT_TRUE(opened.ok()) << opened.error();
  opened.value().fd.reset();
  struct stat info {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(info.st_size, 0);
}

TEST_F(LogFileTest, RefusesWhatIsNotARegularFileWithoutWaitingForIt) {
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  int reader = -1;
  // A write-only open of a FIFO waits for a reader. With O_NONBLOCK it fails when there is none
  // but succeeds when there is one, so the second case needs a look at the file type and not just
  // at the error from open.
  const Case cases[] = {
      {"a FIFO nobody reads", [&] { ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0); }},
      {"a FIFO with a reader",
       [&] {
         ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
         reader = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
         ASSERT_GE(reader, 0);
       }},
      {"a folder", [&] { ASSERT_EQ(::mkdir(path_.c_str(), 0700), 0); }},
  };
  for (const Case& c : cases) {
    std::system(("rm -rf '" + path_ + "'").c_str());
    c.make();
    // The open runs in its own thread so that a wait can be timed. The future's destructor would
    // itself block until that thread ends, hence the release below.
    auto opening = std::async(std::launch::async, [&] { return open_log(path_); });
    if (opening.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Let the stuck open go, so the test can report instead of hanging.
      int release = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
      opening.wait();
      if (release >= 0) ::close(release);
      ADD_FAILURE() << c.what << ": the open waited for a reader";
      continue;
    }
    Result<OpenedLog> opened = opening.get();
    ASSERT_FALSE(opened.ok()) << c.what;
    EXPECT_EQ(opened.error(), "it is not a regular file") << c.what;
    if (reader >= 0) ::close(reader);
    reader = -1;
  }
}

// A later launch runs the log service too, before it learns that another
// instance is running; it must leave a full log to that instance.
TEST_F(LogFileTest, AFullLogStartsAfreshOnlyWhenThisInstanceKeepsRunning) {
  install_writer_once();
  const std::string logs = dir_ + "/app.corvel.Corvel/logs";
  ASSERT_EQ(std::system(("mkdir -p '" + logs + "'").c_str()), 0);
  path_ = logs + "/corvel.log";
  setenv("XDG_DATA_HOME", dir_.c_str(), 1);
  // One byte over the limit, in a character that the records logged here do not use, so a single
  // '~' left over shows that old text survived.
  const std::string full = std::string(40001, '~');
  auto read_log = [&] {
    std::ifstream in(path_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  testing::FakeHost host;

  std::ofstream(path_) << full;
  {
    LogService later;
    ASSERT_TRUE(later.start(host).ok());
    log(Level::kInfo, "corvel::test", "handed over");
    later.on_exit();
  }
  std::string text = read_log();
  EXPECT_TRUE(text.starts_with(full)) << "a later launch kept the log";
  EXPECT_TRUE(text.ends_with("[corvel::test][INFO] handed over\n")) << text.substr(full.size());

  {
    LogService running;
    ASSERT_TRUE(running.start(host).ok());
    log(Level::kInfo, "corvel::test", "starting");
    // The file is still over the limit here, and "starting" was logged before this call, so the
    // fresh log must carry that record over.
    ASSERT_TRUE(start_afresh_if_due().ok());
    log(Level::kInfo, "corvel::test", "running");
    running.on_exit();
  }
  unsetenv("XDG_DATA_HOME");
  text = read_log();
  EXPECT_EQ(text.find('~'), std::string::npos) << "the instance that keeps running began afresh";
  EXPECT_EQ(text.find("handed over"), std::string::npos);
  const size_t starting = text.find("[corvel::test][INFO] starting\n");
  ASSERT_NE(starting, std::string::npos) << "records made before it knew were kept for the new log";
  EXPECT_NE(text.find("[corvel::test][INFO] running\n", starting), std::string::npos);
}

// A program left running for weeks: its log stays within the limit, and
// begins afresh with a word on why, never cutting a record.
TEST_F(LogFileTest, ARunningInstanceStartsItsLogAfreshBeforeARecordTakesItPastTheLimit) {
  install_writer_once();
  const std::string logs = dir_ + "/app.corvel.Corvel/logs";
  ASSERT_EQ(std::system(("mkdir -p '" + logs + "'").c_str()), 0);
  path_ = logs + "/corvel.log";
  setenv("XDG_DATA_HOME", dir_.c_str(), 1);
  auto read_log = [&] {
    std::ifstream in(path_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  testing::FakeHost host;
  LogService running;
  ASSERT_TRUE(running.start(host).ok());
  ASSERT_TRUE(start_afresh_if_due().ok());
  ::chmod(path_.c_str(), 0644);
  const std::string filler(300, 'x');
  int afresh = 0;
  off_t largest = 0;
  off_t last = 0;
  for (int i = 0; i < 400; ++i) {
    // With a three-digit number a record is 355 bytes: 43 before the message, 11 for the word and
    // number, 300 of filler and the line feed. About 112 fit in 40000 bytes, and 400 make some
    // 140000.
    log(Level::kInfo, "corvel::test", "record " + std::to_string(i) + " " + filler);
    const off_t now = size();
    if (now < last) ++afresh;
    last = now;
    largest = std::max(largest, now);
  }
  running.on_exit();
  unsetenv("XDG_DATA_HOME");
  EXPECT_LE(largest, kRotateAboveBytes);
  EXPECT_GE(afresh, 2) << "400 records of about 340 bytes pass 40000 bytes three times";
  const std::string text = read_log();
  // The date and time fields take 22 bytes, so the note is found at 22 when it opens the file. A
  // missing note gives npos, which is far above 40 and fails too.
  EXPECT_TRUE(text.find("[corvel::logging][INFO] the log passed 40000 bytes and began afresh\n") < 40)
      << text.substr(0, 200);
  EXPECT_TRUE(text.ends_with("record 399 " + filler + "\n"));
  // Whole records only: every line after the note is one of ours, in order.
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);
  int previous = -1;
  while (std::getline(lines, line)) {
    const size_t at = line.find("] record ");
    ASSERT_NE(at, std::string::npos) << line;
    // "] record " is nine characters long, so at + 9 is the first digit; stoi stops at the space,
    // and "] record 287 xxx" gives 287.
    const int number = std::stoi(line.substr(at + 9));
    // The first number depends on where the last fresh start fell, so it is taken as it is.
    EXPECT_EQ(number, previous < 0 ? number : previous + 1);
    EXPECT_TRUE(line.ends_with(filler));
    previous = number;
  }
  struct stat info {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  // The chmod above widened the mode to 0644, so 0600 here must come from a fresh start.
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "begun afresh, it is its owner's alone";
}

TEST_F(LogFileTest, ServiceFailsWithTheOsErrorWhenTheDirectoryCannotBeMade) {
  // A plain file where the data directory should be.
  std::ofstream(dir_ + "/data") << "x";
  setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
  testing::FakeHost host;
  LogService service;
  Result<void> started = service.start(host);
  // Unset before the assertions, since a failing ASSERT returns at once and would leave the
  // variable to later tests.
  unsetenv("XDG_DATA_HOME");
  ASSERT_FALSE(started.ok());
  EXPECT_NE(started.error().find("Not a directory (os error 20)"), std::string::npos) << started.error();
}

// GTK's last words on Wayland before it ends the process; nothing else.
TEST(DisplayLoss, KnowsGtksRecordsOfABrokenDisplayConnection) {
  struct Case {
    std::string_view domain;
    std::string_view message;
    bool lost;
  };
  // Neither domain nor wording is enough alone: the fourth case has the right text under "Gtk",
  // the fifth the right domain with another dispatch error.
  const Case cases[] = {
      {"Gdk", "Error 32 (Broken pipe) dispatching to Wayland display.", true},
      {"Gdk", "Error reading events from display: Broken pipe", true},
      {"Gdk", "Error flushing display: Broken pipe", true},
      {"Gtk", "Error reading events from display: Broken pipe", false},
      {"Gdk", "Error 71 (Protocol error) dispatching to Wayland display", false},
      {"corvel::app", "Error reading events from display: forged by the page", false},
      {"Gdk", "gdk_window_get_display: assertion failed", false},
  };
  for (const Case& c : cases) EXPECT_EQ(announces_display_loss(c.domain, c.message), c.lost) << c.message;
}

}  // namespace
}  // namespace corvel::logging
