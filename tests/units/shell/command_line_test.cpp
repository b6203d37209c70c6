#include "command_line.h"
#include "text.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "config.h"
#include "tests/units/scratch_dir.h"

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

TEST(ParseArguments, OptionsAnywhereBeforeTheSeparatorFilesAfterIt) {
  using Action = Launch::Action;
  struct Case {
    std::vector<std::string> argv;
    Action action;
    std::vector<std::string> files;  // kRun: after the program path
    std::string names;               // kUsageError: the option the error names
  };
  const Case cases[] = {
      {{"corvel"}, Action::kRun, {}, ""},
      {{"corvel", "a.md", "b.md", "a.md"}, Action::kRun, {"a.md", "b.md", "a.md"}, ""},
      {{"corvel", "--", "-weird.md"}, Action::kRun, {"-weird.md"}, ""},
      {{"corvel", "a.md", "--", "--help", "-V", "--", "b.md"}, Action::kRun, {"a.md", "--help", "-V", "--", "b.md"}, ""},
      {{"corvel", "-", "", "--"}, Action::kRun, {"-", ""}, ""},  // "-" and "" are names
      {{"corvel", "--help"}, Action::kHelp, {}, ""},
      {{"corvel", "-h"}, Action::kHelp, {}, ""},
      {{"corvel", "a.md", "--help"}, Action::kHelp, {}, ""},
      {{"corvel", "--version", "--help"}, Action::kHelp, {}, ""},
      {{"corvel", "-V"}, Action::kVersion, {}, ""},
      {{"corvel", "a.md", "--version", "--", "b.md"}, Action::kVersion, {}, ""},
      {{"corvel", "--bogus", "a.md"}, Action::kUsageError, {}, "--bogus"},
      {{"corvel", "--version", "-x"}, Action::kUsageError, {}, "-x"},
      {{"corvel", "--hel"}, Action::kUsageError, {}, "--hel"},  // no abbreviations
      {{"corvel", "--display", ":1"}, Action::kUsageError, {}, "--display"},
      {{"corvel", "--help-all"}, Action::kUsageError, {}, "--help-all"},
      {{"corvel", "--=notes.md"}, Action::kUsageError, {}, "--=notes.md"},  // GLib alone would open notes.md
      {{"corvel", "--", "--=notes.md"}, Action::kRun, {"--=notes.md"}, ""},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.argv) shown += " '" + a + "'";
    const Launch launch = parse_arguments(c.argv);
    EXPECT_EQ(launch.action, c.action) << shown;
    if (c.action == Action::kRun) {
      std::vector<std::string> expected{"corvel"};
      expected.insert(expected.end(), c.files.begin(), c.files.end());
      EXPECT_EQ(launch.arguments, expected) << shown;
    }
    if (c.action == Action::kUsageError) {
      EXPECT_NE(launch.error.find(" " + c.names + " "), std::string::npos) << shown << ": " << launch.error;
      EXPECT_EQ(launch.error.find('\n'), std::string::npos) << launch.error;
    }
  }
}

TEST(ParseArguments, FileNamesStayTheBytesGiven) {
  // Not UTF-8, as file names may be: resolving and handing over turn
  // them into text later, and only once.
  const Launch launch = parse_arguments({"/usr/bin/corvel", "caf\xE9.md", "--", "-\xFF.md"});
  ASSERT_EQ(launch.action, Launch::Action::kRun);
  EXPECT_EQ(launch.arguments, (std::vector<std::string>{"/usr/bin/corvel", "caf\xE9.md", "-\xFF.md"}));
}

// The built program, run as a terminal or a packaging script runs it: no
// display, no session bus, and a home of its own that starts out missing.
class ProgramWithoutDesktop : public corvel::testing::ScratchDir {
 protected:
  struct Run {
    int status = -1;
    std::string out;
    std::string err;
  };
  Run run(const std::vector<std::string>& arguments) {
    std::vector<char*> argv{const_cast<char*>(CORVEL_BINARY)};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    g_auto(GStrv) env = g_get_environ();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "GDK_BACKEND"}) {
      env = g_environ_unsetenv(env, name);
    }
    const std::pair<const char*, const char*> homes[] = {
        {"HOME", "home"},           {"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"},
        {"XDG_CACHE_HOME", "cache"}, {"XDG_STATE_HOME", "state"},   {"XDG_RUNTIME_DIR", "runtime"},
    };
    for (const auto& [name, folder] : homes) env = g_environ_setenv(env, name, path(folder).c_str(), TRUE);
    // A start-up that fails leaves GLib's one-time allocations behind,
    // which the sanitized window suite already judges; here only the answer
    // counts.
    env = g_environ_setenv(env, "ASAN_OPTIONS", "detect_leaks=0", TRUE);
    Run result;
    g_autofree char* out = nullptr;
    g_autofree char* err = nullptr;
    g_autoptr(GError) error = nullptr;
    int wait_status = 0;
    EXPECT_TRUE(g_spawn_sync(dir_.c_str(), argv.data(), env, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                             &wait_status, &error))
        << (error ? error->message : "");
    if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
    result.out = out ? out : "";
    result.err = err ? err : "";
    return result;
  }
  // Everything the program left in its scratch folder.
  std::vector<std::string> left_behind() const {
    std::vector<std::string> found;
    g_autoptr(GPtrArray) pending = g_ptr_array_new_with_free_func(g_free);
    g_ptr_array_add(pending, g_strdup(dir_.c_str()));
    while (pending->len > 0) {
      g_autofree char* folder = static_cast<char*>(g_ptr_array_steal_index(pending, pending->len - 1));
      g_autoptr(GDir) listing = g_dir_open(folder, 0, nullptr);
      if (listing == nullptr) continue;
      while (const char* name = g_dir_read_name(listing)) {
        g_autofree char* full = g_build_filename(folder, name, nullptr);
        found.emplace_back(full + dir_.size() + 1);
        if (g_file_test(full, G_FILE_TEST_IS_DIR) && !g_file_test(full, G_FILE_TEST_IS_SYMLINK)) {
          g_ptr_array_add(pending, g_steal_pointer(&full));
        }
      }
    }
    return found;
  }
};

TEST_F(ProgramWithoutDesktop, HelpAndVersionAnswerAndLeaveNothingBehind) {
  const std::string version = "corvel " + std::string(config::kVersion) + "\n";
  struct Case {
    std::vector<std::string> arguments;
    std::string starts;  // standard output begins with this
  };
  const Case cases[] = {
      {{"--help"}, "Usage: corvel [OPTION]... [--] [FILE]...\n"},
      {{"-h"}, "Usage: corvel "},
      {{"board.md", "--help", "other.md"}, "Usage: corvel "},
      {{"--version"}, version},
      {{"-V"}, version},
      {{"board.md", "--version"}, version},
  };
  for (const Case& c : cases) {
    const Run r = run(c.arguments);
    const std::string shown = c.arguments.front() + (c.arguments.size() > 1 ? " ..." : "");
    EXPECT_EQ(r.status, 0) << shown << ": " << r.err;
    EXPECT_TRUE(r.out.starts_with(c.starts)) << shown << ": " << r.out;
    if (c.starts == version) {
      EXPECT_EQ(r.out, version);
    }
    EXPECT_EQ(r.err, "") << shown;
  }
  const std::string help = run({"--help"}).out;
  for (const char* part : {"-h, --help", "-V, --version", "\"--\"", "Files Corvel keeps",
                           "$XDG_CONFIG_HOME/app.corvel.Corvel/.window-state.json",
                           "$XDG_DATA_HOME/app.corvel.Corvel/logs/corvel.log",
                           "$XDG_STATE_HOME/app.corvel.Corvel/", "$XDG_CACHE_HOME/app.corvel.Corvel/", "Exit status"}) {
    EXPECT_NE(help.find(part), std::string::npos) << part;
  }
  // Neither a log, nor a config or data folder, nor a home.
  EXPECT_EQ(left_behind(), std::vector<std::string>{});
}

TEST_F(ProgramWithoutDesktop, AnUnknownOptionIsAOneLineErrorWithStatusTwo) {
  struct Case {
    std::vector<std::string> arguments;
    std::string named;
  };
  const Case cases[] = {
      {{"--frobnicate"}, "--frobnicate"},
      {{"board.md", "-q"}, "-q"},
      {{"--version", "--bogus"}, "--bogus"},  // also beside an option that would answer
      {{"--display=:0", "board.md"}, "--display=:0"},
  };
  for (const Case& c : cases) {
    const Run r = run(c.arguments);
    EXPECT_EQ(r.status, kUsageErrorStatus) << c.named;
    EXPECT_EQ(r.out, "") << c.named;
    EXPECT_TRUE(r.err.ends_with("\n") && r.err.find('\n') == r.err.size() - 1) << r.err;
    EXPECT_TRUE(r.err.starts_with("corvel: ")) << r.err;
    EXPECT_NE(r.err.find(" " + c.named + " "), std::string::npos) << r.err;
  }
  EXPECT_EQ(left_behind(), std::vector<std::string>{});
}

TEST_F(ProgramWithoutDesktop, AfterTheSeparatorAnOptionLikeNameIsAFileAndStartUpGoesOn) {
  // The files are taken and start-up runs until it needs the display:
  // the start-up failure, not the usage error.
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--", "-weird.md"},
                                                    std::vector<std::string>{"--", "--help"}}) {
    const Run r = run(arguments);
    EXPECT_EQ(r.status, 101) << arguments.back() << ": " << r.err;
    EXPECT_NE(r.err.find("Running the application failed: cannot open the display"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("corvel: "), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Usage:"), std::string::npos) << r.out;
  }
  // That start-up got as far as the log, at the place --help names.
  const std::vector<std::string> left = left_behind();
  EXPECT_NE(std::find(left.begin(), left.end(), "data/app.corvel.Corvel/logs/corvel.log"), left.end());
}

TEST(HandedFiles, ListsWaitForAListeningPageAndGoInTheOrderTaken) {
  using Lists = std::vector<std::vector<std::string>>;
  Lists sent;
  command_line::HandedFiles handed([&sent](const std::vector<std::string>& files) { sent.push_back(files); });
  // Before the window or its page is ready.
  handed.take({"/a/b.md"});
  handed.take({});
  handed.take({"/a/c.md", "/a/b.md"});
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(handed.held(), 3u);
  handed.page_listens();
  EXPECT_EQ(sent, (Lists{{"/a/b.md"}, {}, {"/a/c.md", "/a/b.md"}}));
  EXPECT_EQ(handed.held(), 0u);
  // A page that listens takes a list at once, and another listener of the
  // same page sends nothing twice.
  handed.take({"/a/d.md"});
  handed.page_listens();
  EXPECT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent.back(), std::vector<std::string>{"/a/d.md"});
  // Reloaded, or its process ended: held again until the new page listens.
  handed.page_gone();
  handed.take({"/a/e.md"});
  handed.take({"/a/f.md"});
  EXPECT_EQ(sent.size(), 4u);
  handed.page_listens();
  EXPECT_EQ(Lists(sent.begin() + 4, sent.end()), (Lists{{"/a/e.md"}, {"/a/f.md"}}));
}

}  // namespace
}  // namespace corvel::command_line
