// Saves of board files: whole or not at all, the file keeping what it was.

#include "file_io.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fs_scope.h"
#include "fs_service.h"
#include "worker_pool.h"
#include "tests/shell/fake_host.h"
#include "tests/shell/scratch_dir.h"

namespace corvel {
namespace {

class Saves : public testing::ScratchDir {
 protected:
  static struct stat status(const std::string& file) {
    struct stat info {};
    EXPECT_EQ(::lstat(file.c_str(), &info), 0) << file;
    return info;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    GDir* dir = g_dir_open(dir_.c_str(), 0, nullptr);
    while (const char* name = dir ? g_dir_read_name(dir) : nullptr) found.emplace_back(name);
    if (dir) g_dir_close(dir);
    std::sort(found.begin(), found.end());
    return found;
  }
  static std::string attribute(const std::string& file, const char* name) {
    char value[64] = {};
    const ssize_t n = ::getxattr(file.c_str(), name, value, sizeof value);
    return n < 0 ? "<none>" : std::string(value, static_cast<size_t>(n));
  }
};

TEST_F(Saves, ReplaceTheTextWholeKeepingModeOwnerAndAttributes) {
  const std::string old_text = "# Board\n\n## Todo\n\n### A card of medium length\n";
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"grows", old_text + "\n### Another card\n\nWith a description.\n"},
      {"shrinks", "## Done\n"},
      {"same length", std::string(old_text.size(), 'x')},
      {"empties", ""},
      {"binary", std::string("bin\0ary\xff\r\n", 11)},
  };
  const bool root = ::geteuid() == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = path("board.md");
    put(file, old_text);
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    if (root) {
      ASSERT_EQ(::chown(file.c_str(), 1234, 2345), 0);
    }
    const bool attributes = ::setxattr(file.c_str(), "user.corvel-test", "kept", 4, 0) == 0;

    Result<void> written = fs::write_file(file, c.text);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(contents(file), c.text);
    const struct stat after = status(file);
    EXPECT_TRUE(S_ISREG(after.st_mode));
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    if (root) {
      EXPECT_EQ(after.st_uid, 1234u);
      EXPECT_EQ(after.st_gid, 2345u);
    }
    if (attributes) {
      EXPECT_EQ(attribute(file, "user.corvel-test"), "kept");
    }
    EXPECT_EQ(names(), std::vector<std::string>{"board.md"}) << "a temporary file was left behind";
    ASSERT_EQ(::unlink(file.c_str()), 0);
  }
}

TEST_F(Saves, WhatARenameWouldChangeIsWrittenInPlaceOrThroughTheLink) {
  ASSERT_EQ(::mkdir(path("real").c_str(), 0755), 0);
  const std::string board = path("real/board.md");
  put(board, "old text, longer than the new one\n");

  // Another name for the same file keeps seeing the file.
  ASSERT_EQ(::link(board.c_str(), path("second-name.md").c_str()), 0);
  const ino_t inode = status(board).st_ino;
  ASSERT_TRUE(fs::write_file(board, "new\n"));
  EXPECT_EQ(status(board).st_ino, inode);
  EXPECT_EQ(contents(path("second-name.md")), "new\n");
  ASSERT_EQ(::unlink(path("second-name.md").c_str()), 0);

  // A link writes the board it names and stays a link.
  ASSERT_EQ(::symlink("real/board.md", path("link.md").c_str()), 0);
  ASSERT_TRUE(fs::write_file(path("link.md"), "through the link\n"));
  EXPECT_TRUE(S_ISLNK(status(path("link.md")).st_mode));
  EXPECT_EQ(contents(board), "through the link\n");

  // A link to a file that does not exist yet creates that file.
  ASSERT_EQ(::symlink("real/new.md", path("dangling.md").c_str()), 0);
  ASSERT_TRUE(fs::write_file(path("dangling.md"), "created\n"));
  EXPECT_TRUE(S_ISLNK(status(path("dangling.md")).st_mode));
  EXPECT_EQ(contents(path("real/new.md")), "created\n");
}

// A folder the process may not create files in still lets it rewrite a file
// it may write: in place, as before. Root is kept out by the immutable flag.
TEST_F(Saves, AFolderClosedToNewFilesIsWrittenInPlace) {
  const std::string folder = path("closed");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const std::string file = folder + "/board.md";
  put(file, "old text\n");
  const ino_t inode = status(file).st_ino;
  g_autofree char* quoted = g_shell_quote(folder.c_str());
  const std::string close_command = "chattr +i " + std::string(quoted) + " 2>/dev/null";
  const std::string open_command = "chattr -i " + std::string(quoted) + " 2>/dev/null";
  const bool closed = ::geteuid() == 0 ? std::system(close_command.c_str()) == 0 : ::chmod(folder.c_str(), 0555) == 0;
  if (!closed) GTEST_SKIP() << "this file system cannot close a folder to root";
  Result<void> written = fs::write_file(file, "new\n");
  if (::geteuid() == 0) {
    ASSERT_EQ(std::system(open_command.c_str()), 0);
  } else {
    ::chmod(folder.c_str(), 0755);
  }
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(contents(file), "new\n");
  EXPECT_EQ(status(file).st_ino, inode);
}

// The process killed at any moment of a save leaves the old text or the new
// one, whole, and no temporary file.
TEST_F(Saves, AKilledSaveLeavesTheOldTextOrTheNewOne) {
  const std::string file = path("big.md");
  const std::string old_text(100u << 20, 'o');
  std::string new_text(100u << 20, 'n');
  new_text.resize(new_text.size() - 4096);  // a shorter text: a torn write shows
  put(file, old_text);

  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(fs::write_file(file, new_text));
  const auto whole = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(fs::write_file(file, old_text));

  int olds = 0;
  int news = 0;
  bool holds_old = true;
  constexpr int kPoints = 12;
  for (int point = 0; point <= kPoints; ++point) {
    const auto delay = whole * point / kPoints;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Result<void> written = fs::write_file(file, holds_old ? new_text : old_text);
      ::_exit(written ? 0 : 1);
    }
    std::this_thread::sleep_for(delay);
    ::kill(child, SIGKILL);
    int wait_status = 0;
    ASSERT_EQ(::waitpid(child, &wait_status, 0), child);
    const std::string now = contents(file);
    const bool whole_text = now == old_text || now == new_text;
    ASSERT_TRUE(whole_text) << "torn file of " << now.size() << " bytes after " << point << "/" << kPoints;
    ASSERT_TRUE(WIFSIGNALED(wait_status) || WEXITSTATUS(wait_status) == 0);
    holds_old = now == old_text;
    (holds_old ? olds : news) += 1;
    EXPECT_EQ(names(), std::vector<std::string>{"big.md"}) << "left behind at " << point << "/" << kPoints;
  }
  // Some kills came before the rename and some after.
  EXPECT_GT(olds + news, kPoints);
  RecordProperty("old", olds);
  RecordProperty("new", news);
}

Handler write_command(fs::FileService& files) {
  for (Command& command : files.commands()) {
    if (command.name == "write_text_file") return command.handler;
  }
  return {};
}

// A save through the real command, answered into a future as "status body".
std::future<std::string> save_through_command(const Handler& write, const std::string& file, std::string text,
                                              std::optional<std::string> base = std::nullopt) {
  auto answer = std::make_shared<std::promise<std::string>>();
  Invocation call;
  call.command = "plugin:fs|write_text_file";
  call.short_name = "write_text_file";
  call.raw_body = true;
  call.body = std::move(text);
  call.headers["path"] = file;
  if (base) call.headers["base-sha256"] = *base;
  call.scope.allow = {"**/*.md"};
  call.responder = Responder([answer](int status, std::string, std::string body) {
    answer->set_value(std::to_string(status) + " " + body);
  });
  write(std::move(call));
  return answer->get_future();
}

std::string settled(std::future<std::string> answer) {
  if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return "no answer";
  return answer.get();
}

// A save that names the text it was based on lands only on that text.
TEST_F(Saves, ASaveWithABaseLandsOnlyOnThatText) {
  testing::FakeHost host;
  fs::FileService files(std::make_shared<fs::RuntimeAllowList>());
  ASSERT_TRUE(files.start(host));
  const Handler write = write_command(files);
  const std::string board = path("board.md");
  const std::string ours = "## Todo\n\n### Ours\n";
  struct Case {
    const char* name;
    std::optional<std::string> on_disk;  // absent: no file
    std::optional<std::string> base;     // the text the save names
    bool lands;
  };
  const Case cases[] = {
      {"the base is on disk", "## Todo\n", "## Todo\n", true},
      {"another program changed it", "## Todo\n\n### Theirs\n", "## Todo\n", false},
      {"the file is gone", std::nullopt, "## Todo\n", false},
      {"the base is empty and so is the file", "", "", true},
      {"no base: as before", "## Todo\n\n### Theirs\n", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(board.c_str());
    if (c.on_disk) put(board, *c.on_disk);
    const std::optional<std::string> digest = c.base ? std::optional(fs::sha256_hex(*c.base)) : std::nullopt;
    const std::string answer = settled(save_through_command(write, board, ours, digest));
    if (c.lands) {
      EXPECT_EQ(answer, "200 null");
      EXPECT_EQ(contents(board), ours);
    } else {
      EXPECT_EQ(answer, "400 \"the file changed on disk since it was read: " + board + "\"");
      EXPECT_EQ(::access(board.c_str(), F_OK) == 0, c.on_disk.has_value());
      if (c.on_disk) {
        EXPECT_EQ(contents(board), *c.on_disk);
      }
    }
  }
  EXPECT_EQ(settled(save_through_command(write, board, ours, std::string("not hex"))).substr(0, 4), "400 ");
}

// Ten writers that all read the same text race to save: the saves of one
// file are a compare-and-swap, so exactly one lands and every other one is
// refused, whatever order the workers take them in.
TEST_F(Saves, RacingWritersWithBasesBehaveAsACompareAndSwap) {
  testing::FakeHost host;
  fs::FileService files(std::make_shared<fs::RuntimeAllowList>());
  ASSERT_TRUE(files.start(host));
  const Handler write = write_command(files);
  const std::string board = path("board.md");
  for (int round = 0; round < 5; ++round) {
    const std::string start = "## Round " + std::to_string(round) + "\n";
    put(board, start);
    std::vector<std::future<std::string>> answers;
    for (int writer = 0; writer < 10; ++writer) {
      std::string text = start + "\n### Writer " + std::to_string(writer) + "\n";
      answers.push_back(save_through_command(write, board, std::move(text), fs::sha256_hex(start)));
    }
    int landed = 0;
    for (auto& answer : answers) {
      const std::string text = settled(std::move(answer));
      if (text == "200 null") {
        ++landed;
      } else {
        EXPECT_NE(text.find("the file changed on disk since it was read"), std::string::npos) << text;
      }
    }
    EXPECT_EQ(landed, 1) << "round " << round;
    EXPECT_EQ(contents(board).rfind(start + "\n### Writer ", 0), 0u) << contents(board);
  }
}

// A save waiting behind another request for the same file judges the file
// it reaches when its turn comes, not the one the path named when it arrived.
TEST_F(Saves, AQueuedSaveChecksTheFileItReachesWhenItRuns) {
  testing::FakeHost host;
  auto runtime = std::make_shared<fs::RuntimeAllowList>();
  fs::FileService files(runtime);
  ASSERT_TRUE(files.start(host));
  const Handler write = write_command(files);
  ASSERT_TRUE(write);

  const std::string board = path("board.md");
  const std::string outside = path("secret.txt");
  put(board, "# Board\n");
  put(outside, "not a board\n");

  // Holds the file's queue, as a long save of it would.
  std::mutex lock;
  std::condition_variable released;
  bool go = false;
  host.workers().run_serial(fs::resolve_for_matching(board).value(), [&] {
    std::unique_lock held(lock);
    released.wait(held, [&] { return go; });
  });

  std::future<std::string> answered = save_through_command(write, board, "overwritten\n");

  ASSERT_EQ(::unlink(board.c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), board.c_str()), 0);
  {
    std::lock_guard held(lock);
    go = true;
  }
  released.notify_all();

  const std::string text = settled(std::move(answered));
  EXPECT_NE(text.find("forbidden path: " + board), std::string::npos) << text;
  EXPECT_EQ(contents(outside), "not a board\n");
}

}  // namespace
}  // namespace corvel
