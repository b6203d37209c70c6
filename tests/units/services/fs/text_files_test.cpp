/*
 * Checks whole-file reading and writing on real files in a scratch folder: exact bytes, file modes
 * and error texts. Most tests write with one function, then compare the result through the
 * fixture's own helpers, through `stat` or by reading it back. The last test runs read and write
 * pairs on a worker pool under one key and relies on the pool to keep them in the order they were
 * queued.
 */
#include "file_io.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "tests/units/countdown.h"
#include "tests/units/scratch_dir.h"
#include "worker_pool.h"

namespace corvel {
namespace {

using testing::Countdown;

// Whole-file reads and writes

class TextFiles : public testing::ScratchDir {};

TEST_F(TextFiles, ShorterTextOverLongerLeavesExactlyTheShorter) {
  const std::string file = path("board.md");
  struct Step {
    std::string text;
  };
  // Each text follows one of a different length, so leftovers from a longer one would show. The
  // binary step gives its length because a plain C string would end at the inner zero byte; 11
  // takes the ten characters written plus the literal's closing zero.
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
  // An exact comparison, so a single extra entry in the folder fails the test.
  EXPECT_EQ(names, std::vector<std::string>{"board.md"});
}

TEST_F(TextFiles, NewFileGetsMode666LessTheUmask) {
  for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}, mode_t{027}}) {
    const std::string file = path("new-" + std::to_string(mask) + ".md");
    // The umask belongs to the whole process, so it is changed only around the write and put back
    // before the first ASSERT, which could leave the test early.
    const mode_t previous = ::umask(mask);
    Result<void> written = fs::write_file(file, "# New\n");
    ::umask(previous);
    ASSERT_TRUE(written) << written.error();
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // With umask 027, for example, 0666 becomes 0640. The 07777 mask removes the file type from
    // st_mode and keeps the permission bits.
    EXPECT_EQ(info.st_mode & 07777, static_cast<mode_t>(0666 & ~mask)) << "umask " << std::oct << mask;
    EXPECT_EQ(contents(file), "# New\n");
  }
}

TEST_F(TextFiles, RewritingKeepsTheFilesMode) {
  const std::string file = path("private.md");
  put(file, "old text that is longer");
  // 0600 differs from what a new file gets under the usual umask of 022, so replacing the file by
  // a fresh one would be noticed.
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

  // A folder can be opened for reading and fails only at the read itself, so the message differs
  // from the one for writing, where opening already fails.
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
  // The bytes include a byte-order mark, a CRLF, a sequence that is not valid UTF-8 and a final
  // zero, so decoding, line-ending conversion or stopping at zero would each alter them.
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
  // The lengths for the first four writers add 0, 2919, 838 and 3757 characters to the heading.
  auto text_of = [](int i) {
    // Lengths go up and down, so a truncation that lands late shows.
    return "# Board " + std::to_string(i) + "\n" + std::string((i * 7919) % 5000, static_cast<char>('a' + i % 26));
  };
  // Declared after everything the tasks refer to, so it is destroyed first.
  WorkerPool pool(4);
  for (int i = 0; i < kWriters; ++i) {
    // `i` is copied because the loop moves on before the task runs; the rest is shared by
    // reference.
    pool.run_serial(file, [&, i] {
      // Each writer must find exactly what the one before it wrote.
      Result<std::string> before = fs::read_file(file);
      Result<void> written = fs::write_file(file, text_of(i));
      {
        std::lock_guard guard(lock);
        // A failed read stores its error text, which then shows up in the comparison below.
        seen_before.push_back(before ? before.value() : before.error());
        EXPECT_TRUE(written) << written.error();
      }
      // Comes last, so the results are complete when the wait ends and can be read without the
      // lock.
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
