/*
 * Checks the log line format, the level numbers, and how a log file is opened or started over. The
 * formatting and level tests are pure calls; the file tests each get a fresh temporary directory
 * from the fixture, which removes it afterwards. The time zone and data directory tests change the
 * process environment and undo that before finishing.
 */
#include "logging.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/shell/fake_host.h"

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
      {1735689599, "x", Level::kWarn, "two\nlines", "[2024-12-31][23:59:59][x][WARN] two\nlines\n"},
      {1735689600, "x", Level::kError, "new year", "[2025-01-01][00:00:00][x][ERROR] new year\n"},
  };
  // A zone east of UTC where 21:59:59Z is already the next day must not leak in.
  setenv("TZ", "Pacific/Kiritimati", 1);
  tzset();
  // 1735689599 and 1735689600 are one second apart across the UTC new year, so a wrong date carry
  // shows up.
  for (const LineCase& c : cases) {
    EXPECT_EQ(format_line(c.seconds, c.target, c.level, c.message), c.expected) << c.seconds;
  }
  // Unsetting the variable is not enough: tzset must run again, or later tests would keep the zone
  // already loaded.
  unsetenv("TZ");
  tzset();
}

TEST(LogLine, LevelNumbersOneToFiveOnly) {
  EXPECT_FALSE(level_from_number(0));
  EXPECT_FALSE(level_from_number(6));
  EXPECT_EQ(*level_from_number(1), Level::kTrace);
  EXPECT_EQ(*level_from_number(5), Level::kError);
}

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X's in place, so this has to be a writable array, not a pointer to a
    // literal.
    char pattern[] = "/tmp/corvel-log-XXXXXX";
    dir_ = mkdtemp(pattern);
    path_ = dir_ + "/corvel.log";
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // The temporary stream closes at the end of the statement, so all bytes are in the file before
  // the next open.
  void write_bytes(size_t count) { std::ofstream(path_) << std::string(count, 'a'); }
  off_t size() {
    struct stat info {};
    // A missing file gives -1, which keeps it distinct from an empty one at 0.
    return ::stat(path_.c_str(), &info) == 0 ? info.st_size : -1;
  }

  std::string dir_;
  std::string path_;
};

TEST_F(LogFileTest, RotatesOnlyAboveTheLimit) {
  write_bytes(40000);
  OpenedLog kept = open_rotated(path_);
  ASSERT_GE(kept.fd, 0);
  ASSERT_EQ(::write(kept.fd, "x", 1), 1);
  ::close(kept.fd);
  EXPECT_EQ(size(), 40001) << "a file at the limit is appended to";

  // The byte written above took the file from 40000 to 40001, so this second open crosses the
  // limit.
  OpenedLog fresh = open_rotated(path_);
  ASSERT_GE(fresh.fd, 0);
  ::close(fresh.fd);
  EXPECT_EQ(size(), 0) << "a file above the limit starts over";
}

TEST_F(LogFileTest, CreatesAMissingFile) {
  OpenedLog opened = open_rotated(path_);
  ASSERT_GE(opened.fd, 0);
  ::close(opened.fd);
  EXPECT_EQ(size(), 0);
}

TEST_F(LogFileTest, ServiceFailsWithTheOsErrorWhenTheDirectoryCannotBeMade) {
  // A plain file where the data directory should be.
  std::ofstream(dir_ + "/data") << "x";
  setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
  testing::FakeHost host;
  LogService service;
  Result<void> started = service.start(host);
  // Unset before the assertions, because a failing ASSERT returns from the test at once.
  unsetenv("XDG_DATA_HOME");
  ASSERT_FALSE(started.ok());
  EXPECT_NE(started.error().find("Not a directory (os error 20)"), std::string::npos) << started.error();
}

}  // namespace
}  // namespace corvel::logging
