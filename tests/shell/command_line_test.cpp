#include "command_line.h"
#include "text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "single_instance.h"

namespace corvel::command_line {
namespace {

class ResolveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvel-args-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    char* real = ::realpath(pattern, nullptr);
    ASSERT_NE(real, nullptr);
    root_ = real;
    std::free(real);
    // The working directory seen by the program: reached through a link, as
    // when a user's home sits behind one, so canonical and joined differ.
    ASSERT_EQ(::mkdir((root_ + "/ann").c_str(), 0700), 0);
    ASSERT_EQ(::symlink((root_ + "/ann").c_str(), (root_ + "/home").c_str()), 0);
    ASSERT_EQ(::mkdir((root_ + "/ann/docs").c_str(), 0700), 0);
    std::ofstream(root_ + "/ann/todo.md") << "# todo\n";
    std::ofstream(root_ + "/ann/plan.md") << "# plan\n";
    ASSERT_EQ(::symlink((root_ + "/ann/plan.md").c_str(), (root_ + "/ann/link.md").c_str()), 0);
  }
  void TearDown() override {
    if (!root_.empty()) std::system(("rm -rf '" + root_ + "'").c_str());
  }
  std::string root_;
};

TEST_F(ResolveTest, EachArgumentAfterTheProgramBecomesOnePath) {
  const std::string base = root_ + "/home";  // as the shell reports it, unresolved
  const std::string real = root_ + "/ann";
  struct Case {
    std::string argument;
    std::string expected;
  };
  const Case cases[] = {
      {"todo.md", real + "/todo.md"},                      // existing file: canonical
      {"link.md", real + "/plan.md"},                      // symbolic link: its target
      {"docs/../todo.md", real + "/todo.md"},              // ".." resolved by the system
      {"docs//..//./todo.md", real + "/todo.md"},          // repeated separators too
      {"new.md", base + "/new.md"},                        // missing: joined, not canonical
      {"./new.md", base + "/./new.md"},                    // the join does not normalise
      {"docs/../new.md", base + "/docs/../new.md"},        // nor does a missing file
      {"", real},                                          // base + "/" is the directory itself
      {real + "/todo.md", real + "/todo.md"},              // absolute, existing
      {base + "/todo.md", real + "/todo.md"},              // absolute through the link
      {"/nowhere/x.md", "/nowhere/x.md"},                  // absolute, missing: unchanged
      {real + "/todo.md/x", real + "/todo.md/x"},          // a file used as a directory
      {"docs", real + "/docs"},                            // directories stay in the list
  };
  std::vector<std::string> argv{"/usr/bin/corvel"};
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    argv.push_back(c.argument);
    expected.push_back(c.expected);
  }
  const std::vector<std::string> got = resolve_argument_paths(argv, base);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << "argument '" << cases[i].argument << "'";
}

TEST_F(ResolveTest, DuplicatesKeepTheirPlacesAndTheProgramPathIsNeverAFile) {
  const std::string real = root_ + "/ann";
  // The program path names an existing file; it must still not appear.
  EXPECT_EQ(resolve_argument_paths({real + "/todo.md", "plan.md", "todo.md", "plan.md"}, real),
            (std::vector<std::string>{real + "/plan.md", real + "/todo.md", real + "/plan.md"}));
  EXPECT_TRUE(resolve_argument_paths({real + "/todo.md"}, real).empty());
  EXPECT_TRUE(resolve_argument_paths({}, real).empty());
}

TEST_F(ResolveTest, BaseDirectoryEdges) {
  // A missing base keeps the empty argument's trailing separator.
  EXPECT_EQ(resolve_argument_paths({"corvel", ""}, root_ + "/gone"), std::vector<std::string>{root_ + "/gone/"});
  // A base that already ends in a separator gets no second one.
  EXPECT_EQ(resolve_argument_paths({"corvel", "new.md"}, root_ + "/home/"),
            std::vector<std::string>{root_ + "/home/new.md"});
  // Without a base, relative arguments stay as given unless they name
  // something in the process's own directory.
  std::optional<std::string> here = current_directory();
  ASSERT_TRUE(here);
  ASSERT_EQ(::chdir((root_ + "/ann").c_str()), 0);
  const std::vector<std::string> got =
      resolve_argument_paths({"corvel", "todo.md", "missing.md", "", "/abs/x.md"}, std::string());
  ASSERT_EQ(::chdir(here->c_str()), 0);
  EXPECT_EQ(got, (std::vector<std::string>{root_ + "/ann/todo.md", "missing.md", "", "/abs/x.md"}));
}

TEST_F(ResolveTest, WithoutAGivenDirectoryTheProcessDirectoryIsTheBase) {
  std::optional<std::string> here = current_directory();
  ASSERT_TRUE(here);
  ASSERT_EQ(::chdir((root_ + "/home").c_str()), 0);
  std::optional<std::string> inside = current_directory();
  const std::vector<std::string> got = resolve_argument_paths({"corvel", "todo.md", "new.md"}, std::nullopt);
  ASSERT_EQ(::chdir(here->c_str()), 0);
  ASSERT_TRUE(inside);
  EXPECT_EQ(*inside, root_ + "/ann");  // the system reports the resolved directory
  EXPECT_EQ(got, (std::vector<std::string>{root_ + "/ann/todo.md", root_ + "/ann/new.md"}));
}

TEST_F(ResolveTest, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  const std::string base = root_ + "/ann";
  // An existing file whose name is not UTF-8 is still found, and only then
  // turned into text.
  const std::string latin1 = "caf\xE9.md";
  std::ofstream(base + "/" + latin1) << "x";
  EXPECT_EQ(resolve_argument_paths({"corvel", latin1, "n\xFF\xFEw.md", "\xE2\x82.md"}, base),
            (std::vector<std::string>{base + "/caf\uFFFD.md", base + "/n\uFFFD\uFFFDw.md", base + "/\uFFFD.md"}));
}

TEST(LossyUtf8, ReplacesEachMaximalBrokenSequenceOnce) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"plain/ascii", "plain/ascii"},
      {"\xC3\xA9t\xC3\xA9 \xF0\x9F\x9F\xA5", "\u00E9t\u00E9 \U0001F7E5"},  // valid multi-byte kept
      {"a\xE2\x82z", "a\uFFFDz"},                   // truncated sequence: one replacement
      {"\xF0\x9F\x9F", "\uFFFD"},                    // truncated at the end
      {"\x80\xBF", "\uFFFD\uFFFD"},                  // lone continuation bytes: one each
      {"\xC0\xAF", "\uFFFD\uFFFD"},                  // overlong lead is never valid
      {"\xE0\x80\x80", "\uFFFD\uFFFD\uFFFD"},        // overlong three-byte form
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},        // an encoded surrogate
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xE2\x82\xAC\xE2", "\u20AC\uFFFD"},
  };
  for (const Case& c : cases) EXPECT_EQ(lossy_utf8(c.bytes), c.text) << c.text;
}

TEST(DebugList, QuotesAndEscapesLikeTheStartUpLine) {
  struct Case {
    std::vector<std::string> paths;
    std::string expected;
  };
  const Case cases[] = {
      {{}, "[]"},
      {{"/home/ann/todo.md"}, R"(["/home/ann/todo.md"])"},
      {{"/a b/x.md", "/y.md"}, R"(["/a b/x.md", "/y.md"])"},
      {{"/q\"uote\\back"}, R"(["/q\"uote\\back"])"},
      {{"/l\ni\rn\te"}, R"(["/l\ni\rn\te"])"},
      {{"/e\x1b[1m\x7f\xC2\x85"}, R"(["/e\u{1b}[1m\u{7f}\u{85}"])"},
      {{"/caf\u00E9 \U0001F7E5 'it'"}, "[\"/caf\u00E9 \U0001F7E5 'it'\"]"},
  };
  for (const Case& c : cases) EXPECT_EQ(debug_list(c.paths), c.expected);
}

TEST(SingleInstanceName, DotsAndDashesMapToTheSameName) {
  EXPECT_EQ(single_instance_bus_name("x.y-z"), "org.x_y_z.SingleInstance");
  EXPECT_EQ(single_instance_object_path("x.y-z"), "/org/x_y_z/SingleInstance");
  EXPECT_EQ(single_instance_bus_name("x-y.z"), single_instance_bus_name("x.y-z"));
  EXPECT_EQ(single_instance_object_path("x-y.z"), single_instance_object_path("x.y-z"));
  EXPECT_EQ(single_instance_bus_name("app.corvel.Corvel"), "org.app_corvel_Corvel.SingleInstance");
}

}  // namespace
}  // namespace corvel::command_line
