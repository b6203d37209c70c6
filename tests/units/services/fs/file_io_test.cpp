// Saves of board files: whole or not at all, the file keeping what it was.

#include "file_io.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/resource.h>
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
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "file_scope.h"
#include "fs_service.h"
#include "save_journal.h"
#include "worker_pool.h"
#include "tests/units/fake_host.h"
#include "tests/units/scratch_dir.h"

namespace corvel {
namespace {

// Saves of another program's, each renamed over the board right before one
// of our exchanges with it: the moments a real race leaves open, taken on
// purpose (see renameat2 below).
struct SlipIn {
  std::string from;
  std::string board;
};
std::mutex slip_ins_mutex;
std::vector<SlipIn> slip_ins;

}  // namespace
}  // namespace corvel

// This test program's own renameat2, which the services' calls reach before
// the C library's: it passes every call on, first renaming the next queued
// save over the board when the call exchanges a file with it.
extern "C" int renameat2(int old_folder, const char* old_name, int new_folder, const char* new_name,
                         unsigned int flags) noexcept {
  using Real = int (*)(int, const char*, int, const char*, unsigned int);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "renameat2"));
  if ((flags & RENAME_EXCHANGE) != 0) {
    std::optional<corvel::SlipIn> next;
    {
      std::lock_guard lock(corvel::slip_ins_mutex);
      if (!corvel::slip_ins.empty() && corvel::slip_ins.front().board.ends_with(std::string("/") + new_name)) {
        next = corvel::slip_ins.front();
        corvel::slip_ins.erase(corvel::slip_ins.begin());
      }
    }
    if (next) (void)real(AT_FDCWD, next->from.c_str(), AT_FDCWD, next->board.c_str(), 0);
  }
  return real(old_folder, old_name, new_folder, new_name, flags);
}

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

// A save through the real command, answered into a future as "status body",
// and " refusal" when the answer carries one.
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
  call.responder = Responder([answer](Answer given) {
    answer->set_value(std::to_string(given.status) + " " + given.body +
                      (given.refusal.is_null() ? "" : " " + given.refusal.dump()));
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
  fs::FileService files(std::make_shared<RuntimeAllowList>());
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
      const json refusal = {{"code", "changed-on-disk"}, {"data", {{"path", board}}}};
      EXPECT_EQ(answer, "400 \"the file changed on disk since it was read: " + board + "\" " + refusal.dump());
      EXPECT_EQ(::access(board.c_str(), F_OK) == 0, c.on_disk.has_value());
      if (c.on_disk) {
        EXPECT_EQ(contents(board), *c.on_disk);
      }
    }
  }
  EXPECT_EQ(settled(save_through_command(write, board, ours, std::string("not hex"))).substr(0, 4), "400 ");
}

// What the page acts on comes as a code and particulars beside the text,
// whatever the file is called: a board whose name reads like the text of a
// refusal is still only what its code says.
TEST_F(Saves, TheRefusalsThePageActsOnCarryACodeAndTheirParticulars) {
  testing::FakeHost host;
  fs::FileService files(std::make_shared<RuntimeAllowList>());
  ASSERT_TRUE(files.start(host));
  const Handler write = write_command(files);
  const std::string odd = path(std::string("a") + std::string(fs::kKeptAside) + "b.md");
  const std::string outside = path(std::string(fs::kChangedOnDisk) + "notes.txt");
  struct Case {
    const char* name;
    std::string file;
    std::optional<std::string> base;
    std::string text;
    json refusal;
  };
  const Case cases[] = {
      {"changed on disk, under a name that reads like a save kept aside", odd, "## Todo\n",
       std::string(fs::kChangedOnDisk) + odd, {{"code", "changed-on-disk"}, {"data", {{"path", odd}}}}},
      {"out of the scope, under a name that reads like a change on disk", outside, std::nullopt,
       "forbidden path: " + outside, {{"code", "forbidden-path"}, {"data", {{"path", outside}}}}},
      {"a failure the page only shows", path("missing/board.md"), std::nullopt,
       "failed to open file at path: " + path("missing/board.md") + " with error: No such file or directory (os error 2)",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.base) put(c.file, "## Theirs\n");
    const std::optional<std::string> digest = c.base ? std::optional(fs::sha256_hex(*c.base)) : std::nullopt;
    EXPECT_EQ(settled(save_through_command(write, c.file, "## Ours\n", digest)),
              "400 " + json(c.text).dump() + (c.refusal.is_null() ? "" : " " + c.refusal.dump()));
  }
}

// Ten writers that all read the same text race to save: the saves of one
// file are a compare-and-swap, so exactly one lands and every other one is
// refused, whatever order the workers take them in.
TEST_F(Saves, RacingWritersWithBasesBehaveAsACompareAndSwap) {
  testing::FakeHost host;
  fs::FileService files(std::make_shared<RuntimeAllowList>());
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
  auto runtime = std::make_shared<RuntimeAllowList>();
  fs::FileService files(runtime);
  ASSERT_TRUE(files.start(host));
  const Handler write = write_command(files);
  ASSERT_TRUE(write);

  const std::string board = path("board.md");
  const std::string outside = path("secret.txt");
  put(board, "# Board\n");
  put(outside, "not a board\n");

  // Holds the file's queue, as a long save of it would. Shared with the
  // job, which may wake after the answer has come and the test has ended.
  struct Gate {
    std::mutex lock;
    std::condition_variable released;
    bool go = false;
  };
  auto gate = std::make_shared<Gate>();
  host.workers().run_serial(resolve_for_matching(board).value(), [gate] {
    std::unique_lock held(gate->lock);
    gate->released.wait(held, [&] { return gate->go; });
  });

  std::future<std::string> answered = save_through_command(write, board, "overwritten\n");

  ASSERT_EQ(::unlink(board.c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), board.c_str()), 0);
  {
    std::lock_guard held(gate->lock);
    gate->go = true;
  }
  gate->released.notify_all();

  const std::string text = settled(std::move(answered));
  const json refusal = {{"code", "forbidden-path"}, {"data", {{"path", board}}}};
  EXPECT_EQ(text, "400 " + json("forbidden path: " + board).dump() + " " + refusal.dump());
  EXPECT_EQ(contents(outside), "not a board\n");
}


// The files a folder holds, sorted; none when it cannot be read.
std::vector<std::string> listing(const std::string& folder) {
  std::vector<std::string> found;
  g_autoptr(GDir) dir = g_dir_open(folder.c_str(), 0, nullptr);
  while (const char* name = dir ? g_dir_read_name(dir) : nullptr) found.emplace_back(name);
  std::sort(found.begin(), found.end());
  return found;
}

// Rewrites in place that fail part of the way: the old text comes back byte
// for byte, the file stays the one its two names share, and the journal's
// copy goes once the file is whole again.
TEST_F(Saves, AFailedRewriteInPlacePutsTheOldTextBack) {
  const std::string old_text = "# Board\n\n## Todo\n\n### A card\n\nwith a description line\n";
  const std::string grown = old_text + std::string(64 << 10, 'g');
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* name;
    std::string text;
    std::function<bool(const std::string& dir)> fault;  // false: not on this machine
    std::function<void()> mend;
    bool lands;
  };
  const std::string journal_folder = path("state");
  const std::string small = path("small");
  // A file size limit makes the write fail half-way, after the first bytes
  // of the new text are in (ignoring SIGXFSZ, the write answers EFBIG).
  auto limit_size = [](rlim_t bytes) {
    struct rlimit limit {bytes, RLIM_INFINITY};
    ::signal(SIGXFSZ, SIG_IGN);
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  };
  auto unlimited = [] {
    struct rlimit limit {RLIM_INFINITY, RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  };
  const Case cases[] = {
      {"grows", grown, [](const std::string&) { return true; }, [] {}, true},
      {"shrinks", "## Done\n", [](const std::string&) { return true; }, [] {}, true},
      {"the write stops half-way", grown, [&](const std::string&) { return limit_size(old_text.size() + 4096); },
       unlimited, false},
      {"the journal cannot take the copy", grown,
       [&](const std::string&) {
         ::system(("rm -rf " + journal_folder).c_str());
         put(journal_folder, "a file where the folder should be");
         return true;
       },
       [&] { ::unlink(journal_folder.c_str()); }, false},
      {"the disk is full and can reserve (tmpfs)", grown,
       [&](const std::string& dir) {
         if (!root) return false;
         return ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") == 0;
       },
       [&] { ::umount2(small.c_str(), MNT_DETACH); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::mkdir(small.c_str(), 0755);
    if (!c.fault(small)) {
      c.mend();
      continue;
    }
    const bool on_small = ::access((small + "/.").c_str(), F_OK) == 0 && listing(small).empty() &&
                          std::string(c.name).find("tmpfs") != std::string::npos;
    const std::string dir = on_small ? small : dir_;
    const std::string board = dir + "/board.md";
    const std::string other = dir + "/other-name.md";
    put(board, old_text);
    ASSERT_EQ(::link(board.c_str(), other.c_str()), 0);
    if (on_small) {
      // Fills what is left; the board keeps its blocks.
      std::ofstream filler(dir + "/filler", std::ios::binary);
      filler << std::string(256 << 10, 'f');
    }
    const ino_t inode = status(board).st_ino;
    fs::SaveJournal journal(journal_folder);
    Result<void> written = fs::write_file(board, c.text, {}, std::nullopt, &journal);
    EXPECT_EQ(static_cast<bool>(written), c.lands) << (written ? "" : written.error());
    EXPECT_TRUE(contents(board) == (c.lands ? c.text : old_text)) << contents(board).size() << " bytes on disk";
    EXPECT_EQ(status(board).st_ino, inode);
    EXPECT_EQ(status(board).st_nlink, 2u);
    EXPECT_TRUE(contents(other) == contents(board));
    EXPECT_EQ(listing(journal_folder + "/in-place"), std::vector<std::string>{}) << "a copy was left";
    if (!on_small) {
      ::unlink(board.c_str());
      ::unlink(other.c_str());
    }
    c.mend();
  }
}

// A start after a crash in an in-place rewrite: a file left whole (old or
// new text) needs nothing, and its copy goes; a torn file keeps the copy of
// the old text, and the log names it.
TEST_F(Saves, AnInPlaceRewriteKilledMidwayLeavesItsCopyForTheNextStart) {
  const std::string board = path("board.md");
  const std::string old_text(24u << 20, 'o');
  const std::string new_text = std::string(24u << 20, 'n') + "longer";
  const std::string journal_folder = path("state");
  fs::SaveJournal journal(journal_folder);
  int torn = 0;
  int whole = 0;
  constexpr int kPoints = 10;
  for (int point = 0; point <= kPoints; ++point) {
    SCOPED_TRACE(point);
    put(board, old_text);
    ::unlink(path("second.md").c_str());
    ASSERT_EQ(::link(board.c_str(), path("second.md").c_str()), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Result<void> written = fs::write_file(board, new_text, {}, std::nullopt, &journal);
      ::_exit(written ? 0 : 1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(15 * point));
    ::kill(child, SIGKILL);
    int wait_status = 0;
    ASSERT_EQ(::waitpid(child, &wait_status, 0), child);
    const std::string now = contents(board);
    const bool intact = now == old_text || now == new_text;
    journal.recover();
    const std::vector<std::string> left = listing(journal_folder + "/in-place");
    if (intact) {
      ++whole;
      EXPECT_EQ(left, std::vector<std::string>{}) << "a copy of a whole file was kept";
    } else {
      ++torn;
      ASSERT_EQ(left.size(), 2u) << "a torn file without its copy";
      const std::string copy = journal_folder + "/in-place/" + (left[0].ends_with(".record") ? left[1] : left[0]);
      EXPECT_EQ(contents(copy), old_text);
      EXPECT_TRUE(copy.ends_with("-board.md")) << copy;
      // Kept on every start until the user takes it.
      journal.recover();
      EXPECT_EQ(listing(journal_folder + "/in-place").size(), 2u);
      ASSERT_EQ(std::system(("rm -rf " + journal_folder + "/in-place").c_str()), 0);
    }
  }
  RecordProperty("torn", torn);
  RecordProperty("whole", whole);
  EXPECT_GT(whole, 0);
}

// A temporary name a killed save left is removed at the next start, and only
// that: not a name a running save holds, not a like name nothing noted.
TEST_F(Saves, TheStartRemovesOnlyTemporaryFilesOfEndedSaves) {
  const std::string journal_folder = path("state");
  fs::SaveJournal journal(journal_folder);
  const std::string board_dir = path("boards");
  ASSERT_EQ(::mkdir(board_dir.c_str(), 0755), 0);
  put(board_dir + "/board.md", "# Board\n");
  put(board_dir + "/.~corvel-save-1-1.tmp", "not noted by any save\n");
  UniqueFd folder(::open(board_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder.valid());

  // A save in another process, killed while its named file was written.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::unique_ptr<NameNotes> notes = journal.notes_for(board_dir);
    ReplacementFile file;
    if (file.open(folder.get(), 0600, false, notes.get()) != 0) ::_exit(1);
    (void)!::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  ::kill(child, SIGKILL);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  std::string left;
  for (const std::string& name : listing(board_dir)) {
    if (name.starts_with(".~corvel-save-" + std::to_string(child) + "-")) left = name;
  }
  ASSERT_FALSE(left.empty()) << "the killed save left no file to sweep";

  // A save of this process, still writing.
  std::unique_ptr<NameNotes> notes = journal.notes_for(board_dir);
  ReplacementFile running;
  ASSERT_EQ(running.open(folder.get(), 0600, false, notes.get()), 0);
  ASSERT_TRUE(running.named());

  // Another program's save kept aside: the user's to take, never swept.
  Result<std::string> displaced = journal.keep_displaced(board_dir + "/board.md", "# Board\n\ntheirs\n");
  ASSERT_TRUE(displaced) << displaced.error();
  EXPECT_EQ(status(displaced.value()).st_mode & 0777, 0600u);
  EXPECT_EQ(status(journal_folder + "/displaced").st_mode & 0777, 0700u);

  journal.recover();
  EXPECT_EQ(contents(displaced.value()), "# Board\n\ntheirs\n");
  std::vector<std::string> expected{".~corvel-save-1-1.tmp", "board.md"};
  std::vector<std::string> now = listing(board_dir);
  EXPECT_EQ(std::count(now.begin(), now.end(), left), 0) << "the leftover stayed";
  EXPECT_EQ(now.size(), 3u) << "the running save's file went";
  running.discard();
  EXPECT_EQ(listing(board_dir), expected);
  EXPECT_EQ(listing(journal_folder + "/temporary"), std::vector<std::string>{}) << "a record outlived its file";
}

// The moments a compare-and-swap cannot close: another program's save lands
// between our last look and our exchange (it goes back under the name), and
// then, having read our text while it stood there, it saves once more before
// our swap back. Neither of its saves is lost: the second is kept in the
// state folder, and our temporary name leaves the user's folder.
TEST_F(Saves, AnotherProgramsSavesLandingDuringOursAreNeverLost) {
  const std::string journal_folder = path("state");
  const fs::SaveJournal journal(journal_folder);
  const std::string board = path("board.md");
  const std::string base = "## Lines\n\nfirst\n";
  struct Case {
    const char* name;
    int slip_ins;
  };
  const Case cases[] = {{"once", 1}, {"twice", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put(board, base);
    {
      std::lock_guard lock(slip_ins_mutex);
      for (int i = 1; i <= c.slip_ins; ++i) {
        const std::string from = path("theirs-" + std::to_string(i));
        put(from, base + "theirs " + std::to_string(i) + "\n");
        slip_ins.push_back({from, board});
      }
    }
    Result<void> written = fs::write_file(board, base + "ours\n", {}, fs::sha256_hex(base), &journal);
    EXPECT_TRUE(slip_ins.empty()) << "a save of theirs found no exchange to slip in before";
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().find("changed on disk"), std::string::npos) << written.error();
    EXPECT_EQ(written.failure().code, "changed-on-disk");
    EXPECT_EQ(written.failure().data["path"], board);
    EXPECT_EQ(contents(board), base + "theirs 1\n");
    const std::vector<std::string> kept = listing(journal_folder + "/displaced");
    if (c.slip_ins == 2) {
      ASSERT_EQ(kept.size(), 1u);
      // The answer says where, for the page to tell the user.
      EXPECT_TRUE(written.error().ends_with(std::string(fs::kKeptAside) + journal_folder + "/displaced/" + kept[0]))
          << written.error();
      EXPECT_EQ(written.failure().data["kept"], journal_folder + "/displaced/" + kept[0]);
      EXPECT_EQ(contents(journal_folder + "/displaced/" + kept[0]), base + "theirs 2\n");
      EXPECT_EQ(status(journal_folder + "/displaced/" + kept[0]).st_mode & 0777, 0600u);
    } else {
      EXPECT_TRUE(kept.empty());
      EXPECT_EQ(written.error().find(fs::kKeptAside), std::string::npos) << written.error();
      EXPECT_FALSE(written.failure().data.contains("kept"));
    }
    std::vector<std::string> left = names();
    std::erase(left, "state");
    EXPECT_EQ(left, std::vector<std::string>{"board.md"}) << "a temporary file was left";
  }
}

// Another real process saves the board the careful way at random moments,
// renaming its own new file over it, while 400 saves with bases go through
// the file service's write: every save of either side ends up in the file,
// ours after a refusal merged with theirs and saved again.
TEST_F(Saves, AnotherProgramRenamingItsSavesOverTheBoardLosesNothing) {
  const std::string board = path("board.md");
  const std::string theirs_temporary = path(".theirs.tmp");
  // Long enough that reading and hashing it takes a while, as with a big
  // board: the time another program's save has to slip in.
  put(board, "## Lines\n\n" + std::string(100 << 10, 'x') + "\n");
  int done[2];
  int count[2];
  ASSERT_EQ(::pipe(done), 0);
  ASSERT_EQ(::pipe(count), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The other program: reads the board, writes its text with one line
    // more beside it, and swaps it in only over the very file it read,
    // trying again otherwise; until told to stop.
    ::close(done[1]);
    ::fcntl(done[0], F_SETFL, O_NONBLOCK);
    std::mt19937 random(::getpid());
    int saved = 0;
    for (;;) {
      char byte;
      if (::read(done[0], &byte, 1) == 0) break;
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 8000));
      for (;;) {
        UniqueFd read_fd(::open(board.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat seen {};
        if (!read_fd.valid() || ::fstat(read_fd.get(), &seen) != 0) ::_exit(2);
        std::string text;
        char piece[1 << 16];
        for (ssize_t n; (n = ::read(read_fd.get(), piece, sizeof piece)) > 0;) text.append(piece, static_cast<size_t>(n));
        text += "theirs " + std::to_string(saved) + "\n";
        put(theirs_temporary, text);
        if (::renameat2(AT_FDCWD, theirs_temporary.c_str(), AT_FDCWD, board.c_str(), RENAME_EXCHANGE) != 0) ::_exit(3);
        struct stat displaced {};
        if (::lstat(theirs_temporary.c_str(), &displaced) == 0 && displaced.st_ino == seen.st_ino) {
          ::unlink(theirs_temporary.c_str());
          break;
        }
        ::renameat2(AT_FDCWD, theirs_temporary.c_str(), AT_FDCWD, board.c_str(), RENAME_EXCHANGE);
        ::unlink(theirs_temporary.c_str());
      }
      ++saved;
    }
    (void)!::write(count[1], &saved, sizeof saved);
    ::_exit(0);
  }
  ::close(done[0]);
  ::close(count[1]);

  // Where a save of theirs that ours displaced twice over is kept.
  const fs::SaveJournal journal(path("state"));
  constexpr int kSaves = 400;
  int refused = 0;
  for (int i = 0; i < kSaves; ++i) {
    for (int round = 0;; ++round) {
      ASSERT_LT(round, 1000) << "save " << i << " never landed";
      Result<std::string> read = fs::read_file(board);
      ASSERT_TRUE(read) << read.error();
      Result<void> written = fs::write_file(board, read.value() + "ours " + std::to_string(i) + "\n", {},
                                            fs::sha256_hex(read.value()), &journal);
      if (written) break;
      ASSERT_NE(written.error().find("changed on disk"), std::string::npos) << written.error();
      ++refused;
    }
  }
  ::close(done[1]);
  int theirs = -1;
  ASSERT_EQ(::read(count[0], &theirs, sizeof theirs), static_cast<ssize_t>(sizeof theirs));
  ::close(count[0]);
  int wait_status = 0;
  ASSERT_EQ(::waitpid(child, &wait_status, 0), child);
  ASSERT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) << wait_status;

  std::set<std::string> lines;
  std::istringstream text(contents(board));
  for (std::string line; std::getline(text, line);) lines.insert(line);
  for (int i = 0; i < kSaves; ++i) EXPECT_TRUE(lines.contains("ours " + std::to_string(i))) << "ours " << i << " lost";
  // A save of theirs can miss the board only where both programs swapped
  // at once, twice over; it is then kept whole in the state folder.
  std::set<std::string> kept_lines;
  const std::vector<std::string> kept = listing(path("state/displaced"));
  for (const std::string& name : kept) {
    std::istringstream kept_text(contents(path("state/displaced/" + name)));
    for (std::string line; std::getline(kept_text, line);) kept_lines.insert(line);
  }
  for (int i = 0; i < theirs; ++i) {
    const std::string line = "theirs " + std::to_string(i);
    EXPECT_TRUE(lines.contains(line) || kept_lines.contains(line)) << line << " lost";
  }
  std::vector<std::string> left = names();
  std::erase(left, "state");
  EXPECT_EQ(left, std::vector<std::string>{"board.md"}) << "a temporary file was left";
  EXPECT_GT(theirs, 20);
  RecordProperty("theirs", theirs);
  RecordProperty("refused", refused);
  std::printf("# the other program saved %d times; %d of our saves were refused and merged; %zu kept aside\n", theirs,
              refused, kept.size());
}

}  // namespace
}  // namespace corvel
