// The bottom layer's one path join, one percent-decoder and one replacement
// of a file, which every layer above uses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "files.h"
#include "paths.h"
#include "tests/units/scratch_dir.h"
#include "text.h"

namespace corvel {
namespace {

// One slash is added when the folder is not empty and does not already end in one. An empty name
// still gets that slash, and `..` and `.` stay in the result, so the join does no normalising.
TEST(JoinPath, JoinsAsWritten) {
  const struct {
    const char* dir;
    const char* name;
    const char* joined;
  } cases[] = {
      {"/home/ann", "board.md", "/home/ann/board.md"},
      {"/home/ann/", "board.md", "/home/ann/board.md"},
      {"/", "board.md", "/board.md"},
      {"", "board.md", "board.md"},  // stays relative, for the system to resolve
      {"/home/ann", "", "/home/ann/"},
      {"/home/ann", "../bob/./b.md", "/home/ann/../bob/./b.md"},
      {"notes", "sub/b.md", "notes/sub/b.md"},
  };
  for (const auto& c : cases) EXPECT_EQ(join_path(c.dir, c.name), c.joined) << c.dir << " + " << c.name;
}

// A refused text yields no value at all, not a partly decoded one. An escape cut off at the end
// (`100%`, `%4`) is refused just like one whose letters are not hexadecimal digits.
TEST(PercentDecode, DecodesWellFormedEscapesAndRefusesTheRest) {
  const struct {
    const char* text;
    std::optional<std::string> decoded;
  } cases[] = {
      {"", ""},
      {"plugin:fs|read_text_file", "plugin:fs|read_text_file"},
      {"a%20b%2Fc", "a b/c"},
      {"%e2%9c%95", "\u2715"},
      {"%FF.js", "\xFF.js"},  // bytes as they come; UTF-8 is the caller's affair
      {"100%", std::nullopt},
      {"%4", std::nullopt},
      {"%zz", std::nullopt},
      {"a%00b", std::nullopt},  // no path or name of ours holds a NUL
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.text), c.decoded) << c.text;
}

class ReplaceFile : public testing::ScratchDir {
 protected:
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) found.push_back(entry.path().filename());
    std::sort(found.begin(), found.end());
    return found;
  }
};

TEST_F(ReplaceFile, ReplacesTheWholeFileWithItsModeAndLeavesNothingBeside) {
  // The old content is far longer than the new, so a tail left by writing in place would show
  // below, and the old mode 0600 differs from the requested 0644.
  put(path("state.json"), std::string(5000, 'x'));
  ::chmod(path("state.json").c_str(), 0600);
  // The mask belongs to the whole process, so it is put back before the first assertion that could
  // leave the test. With 022 the requested 0644 loses no bits.
  const mode_t old_mask = ::umask(022);
  const int err = replace_file(path("state.json"), "{}", 0644);
  ::umask(old_mask);
  ASSERT_EQ(err, 0);
  EXPECT_EQ(contents(path("state.json")), "{}");
  struct stat info {};
  ASSERT_EQ(::stat(path("state.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  EXPECT_EQ(names(), std::vector<std::string>{"state.json"});
  EXPECT_EQ(replace_file(path("missing/state.json"), "{}", 0644), ENOENT);
}

TEST_F(ReplaceFile, ALinkIsReplacedNotFollowed) {
  put(path("real.json"), "old");
  ASSERT_EQ(::symlink("real.json", path("link.json").c_str()), 0);
  ASSERT_EQ(replace_file(path("link.json"), "new", 0644), 0);
  EXPECT_EQ(contents(path("real.json")), "old");
  EXPECT_FALSE(std::filesystem::is_symlink(path("link.json")));
  EXPECT_EQ(contents(path("link.json")), "new");
}

// A replacement given up at any step before its rename leaves the folder as
// it was: unnamed or named, written or not.
TEST_F(ReplaceFile, GivenUpBeforeTheRenameLeavesTheFolderAsItWas) {
  put(path("board.md"), "old");
  UniqueFd folder(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder.valid());
  for (const bool allow_unnamed : {true, false}) {
    // One step only opens, two also write, three also give the file its name; none goes on to the
    // rename.
    for (int steps = 1; steps <= 3; ++steps) {
      {
        // The inner block destroys the replacement before the folder is checked, so the cleanup
        // under test is the destructor's.
        ReplacementFile file;
        ASSERT_EQ(file.open(folder.get(), 0644, allow_unnamed), 0);
        if (steps >= 2) {
          ASSERT_EQ(file.write("new"), 0);
        }
        if (steps >= 3) {
          // Opening may already have given a name, so only an unnamed file is named here; either
          // way the folder then holds two entries.
          if (!file.named()) {
            ASSERT_EQ(file.name(), 0);
          }
          EXPECT_EQ(names().size(), 2u) << "named before the rename";
        }
      }
      EXPECT_EQ(names(), std::vector<std::string>{"board.md"}) << allow_unnamed << " " << steps;
      EXPECT_EQ(contents(path("board.md")), "old");
    }
  }
}

}  // namespace
}  // namespace corvel
