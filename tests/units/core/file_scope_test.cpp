/*
 * Checks how file paths are let through or refused, from plain pattern matching up to decisions
 * about real files. The first tests give `glob_match` and the textual path helpers plain strings
 * and need no files. The `ScopeOnDisk` tests build a small folder tree with links, then ask
 * `in_scope`, which resolves a path and weighs it against the fixed patterns and the paths granted
 * at run time. Grants are added to the allow list before the lookups that rely on them. The last
 * test works on one allow list from several threads at once.
 */
#include "file_scope.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace corvel {
namespace {

struct GlobCase {
  const char* pattern;
  std::string path;
  bool expected;
};

void expect_cases(const std::vector<GlobCase>& cases) {
  for (const GlobCase& c : cases) {
    EXPECT_EQ(glob_match(c.pattern, c.path), c.expected) << "pattern " << c.pattern << " path " << c.path;
  }
}

// `**` takes zero or more whole components: none for `plan.md`, the empty one before the slash for
// `/plan.md`. The last component must fit `*.md`, so `plan.md/` fails on its empty last one.
TEST(GlobMatch, MarkdownPatternCoversEveryVisibleMarkdownFile) {
  expect_cases({
      {"**/*.md", "/home/ann/plan.md", true},
      {"**/*.md", "/plan.md", true},
      {"**/*.md", "plan.md", true},
      {"**/*.md", "/home/ann/PLAN.MD", true},
      {"**/*.md", "/home/ann/Board.Md", true},
      {"**/*.md", "/home/ann/\xc3\x89t\xc3\xa9.md", true},
      {"**/*.md", "/home/ann/a.b.md", true},
      {"**/*.md", "/home/ann/notes.md.txt", false},
      {"**/*.md", "/home/ann/notes.txt", false},
      {"**/*.md", "/home/ann/md", false},
      {"**/*.md", "/home/ann/plan.md/", false},
      // Hidden folders and files are out of reach of every wildcard.
      {"**/*.md", "/home/ann/.notes/b.md", false},
      {"**/*.md", "/home/ann/.b.md", false},
      {"**/*.md", "/home/ann/.md", false},
      {"**/*.md", "/.config/b.md", false},
      // Raw repeated separators are empty components, which ** takes; a "."
      // component is hidden and stops it (paths are normalised before use).
      {"**/*.md", "/home//ann/b.md", true},
      {"**/*.md", "/home/./ann/b.md", false},
  });
}

TEST(GlobMatch, GlobstarAtStartMiddleAndEnd) {
  expect_cases({
      {"/home/**/b.md", "/home/b.md", true},
      {"/home/**/b.md", "/home/ann/x/y/b.md", true},
      {"/home/**/b.md", "/home/ann/.x/b.md", false},
      {"/home/**/b.md", "/homeless/b.md", false},
      {"/home/**", "/home", true},
      {"/home/**", "/home/ann/x.txt", true},
      {"/home/**", "/home/.cache/x", false},
      {"/home/**", "/home/ann/.profile", false},
      {"/home/**", "/homeless/x", false},
      {"**", "/a/b", true},
      {"**", "/a/.b", false},
      {"**/b/**/c", "/a/b/c", true},
      {"**/b/**/c", "/a/b/x/y/c", true},
      {"**/b/**/c", "/a/b/x/y/c/d", false},
      {"**/**/x", "/x", true},
      // Not a whole component: an ordinary star that stays inside it.
      {"/a**/x", "/ab/x", true},
      {"/a**/x", "/a/b/x", false},
      {"/a/x**", "/a/x/y", false},
  });
}

// A leading dot is matched only by a dot written in the pattern, plain or escaped. A class does
// not count: `[.]b` refuses `.b` although it contains the dot. Past the first character a dot is
// ordinary, so `a*` takes `a.b`.
TEST(GlobMatch, LiteralDotsReachHiddenComponents) {
  expect_cases({
      {"/home/ann/.notes/*.md", "/home/ann/.notes/b.md", true},
      {"/home/ann/.notes/*.md", "/home/ann/.notes/.b.md", false},
      {"/home/ann/.*", "/home/ann/.bashrc", true},
      {"/home/ann/.*", "/home/ann/bashrc", false},
      {"/home/ann/\\.b", "/home/ann/.b", true},
      {"/home/ann/?b", "/home/ann/.b", false},
      {"/home/ann/[.]b", "/home/ann/.b", false},
      {"/home/ann/[!x]b", "/home/ann/.b", false},
      {"/home/ann/*", "/home/ann/..", false},
      {"/home/ann/a*", "/home/ann/a.b", true},
  });
}

// Folding covers classes too, and a negated class refuses both cases: `[!x]` rejects `X`. The
// two-byte letters are compared as they are, so their upper and lower case forms do not match.
TEST(GlobMatch, CaseFoldsAsciiOnly) {
  expect_cases({
      {"/HOME/Ann/plan.md", "/home/ann/PLAN.MD", true},
      {"/home/\xc3\x89.md", "/home/\xc3\xa9.md", false},
      {"/home/\xc3\xa9.md", "/home/\xc3\x89.md", false},
      {"/home/\xc3\xa9.md", "/home/\xc3\xa9.md", true},
      {"/a/[a-z].md", "/a/Q.md", true},
      {"/a/[A-Z].md", "/a/q.md", true},
      {"/a/[!x].md", "/a/X.md", false},
  });
}

// `?` takes one character, not one byte, so it accepts the two-byte `\xc3\xa9`. A `]` right after
// the opening bracket and a `-` right before the closing one stand for themselves. A slash is
// never taken, not even by `[/]`, which names it.
TEST(GlobMatch, SingleCharacterWildcardsAndClassesStayInOneComponent) {
  expect_cases({
      {"/a/?.md", "/a/b.md", true},
      {"/a/?.md", "/a/\xc3\xa9.md", true},
      {"/a/?.md", "/a/bc.md", false},
      {"/a/?.md", "/a/.md", false},
      {"/a?b", "/a/b", false},
      {"/a*b", "/a/b", false},
      {"/a*", "/a/b", false},
      {"/a/[bc].md", "/a/c.md", true},
      {"/a/[bc].md", "/a/d.md", false},
      {"/a/[!x].md", "/a/y.md", true},
      {"/a/[^x].md", "/a/x.md", false},
      {"/a/[]x].md", "/a/].md", true},
      {"/a/[a-].md", "/a/-.md", true},
      {"/a/[\xc3\xa9x].md", "/a/\xc3\xa9.md", true},
      {"/a[/]b", "/a/b", false},
      {"/a[!x]b", "/a/b", false},
      // An unclosed bracket is an ordinary character.
      {"/a/[b.md", "/a/[b.md", true},
      {"/a/[b.md", "/a/b.md", false},
  });
}

TEST(GlobMatch, BackslashMakesTheNextCharacterLiteral) {
  expect_cases({
      {"/a/\\*.md", "/a/*.md", true},
      {"/a/\\*.md", "/a/b.md", false},
      {"/a/\\?", "/a/?", true},
      {"/a/\\?", "/a/b", false},
      {"/a/\\[bc\\]", "/a/[bc]", true},
      {"/a/\\[bc\\]", "/a/b", false},
      {"/a/\\\\", "/a/\\", true},
  });
}

// These paths hold characters that a pattern would interpret. The loop shows that an escaped path
// still matches itself, the checks after it that it matches nothing wider: unescaped, `[ab].txt`
// would take `a.txt`.
TEST(GlobMatch, EscapedPathMatchesExactlyItself) {
  const std::vector<std::string> paths = {
      "/home/ann/[x]*?{y}\\z.md", "/home/ann/.notes/plan.txt", "/home/ann/a b/c!.txt", "/home/ann/[ab].txt",
  };
  for (const std::string& path : paths) {
    EXPECT_TRUE(glob_match(escape_glob(path), path)) << path;
  }
  EXPECT_FALSE(glob_match(escape_glob("/home/ann/[ab].txt"), "/home/ann/a.txt"));
  EXPECT_FALSE(glob_match(escape_glob("/home/ann/*.txt"), "/home/ann/x.txt"));
  EXPECT_FALSE(glob_match(escape_glob("/home/ann/?"), "/home/ann/x"));
  // Case still folds for ASCII letters, as for every pattern.
  EXPECT_TRUE(glob_match(escape_glob("/home/ann/Notes.txt"), "/home/ann/notes.TXT"));
}

// With eight stars, a matcher that tried every way to split 20000 letters among them would not
// finish in practice. No time limit is set, so that would show as a hang, not as a failed check.
TEST(GlobMatch, PathologicalInputsFinish) {
  const std::string as(20000, 'a');
  EXPECT_FALSE(glob_match("*a*a*a*a*a*a*a*b", as));
  EXPECT_TRUE(glob_match("*a*a*a*a*a*a*a*b", as + "b"));
  EXPECT_FALSE(glob_match("/*a*a*a*a*a*a*a*b", "/" + as));

  std::string deep;
  for (int i = 0; i < 2000; ++i) deep += "/a";
  std::string stars;
  for (int i = 0; i < 40; ++i) stars += "**/";
  EXPECT_FALSE(glob_match(stars + "b", deep));
  EXPECT_TRUE(glob_match(stars + "b", deep + "/b"));
  EXPECT_FALSE(glob_match(stars + "*a*a*a*a*b", deep));
}

// A component has to be exactly two dots: `..b`, `b..` and `...` are ordinary names.
TEST(ParentComponent, OnlyAWholeDoubleDotComponentCounts) {
  const std::pair<const char*, bool> cases[] = {
      {"/a/../b", true}, {"..", true},       {"/..", true},    {"../a", true},  {"/a/..", true},
      {"/a/..b", false}, {"/a/b..", false},  {"/a/./b", false}, {"/a/...", false}, {"", false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(has_parent_component(path), expected) << path;
  EXPECT_EQ(kUnsafePathError, "Unsafe PathBuf: cannot traverse directory, rewrite the path without the use of `../`");
}

// Only the text is worked on. A trailing slash goes, but `//` keeps its root as `/`, a lone `.`
// does not become empty, and a relative path stays relative.
TEST(LexicalNormalisation, DropsRepeatedSeparatorsAndDotComponents) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a//b///c.md", "/a/b/c.md"}, {"/a/./b/.", "/a/b"}, {"./a.md", "a.md"}, {"/a/b/", "/a/b"},
      {"//", "/"},                   {"/", "/"},          {".", "."},         {"", ""},
      {"a/.hidden/./b", "a/.hidden/b"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(normalize_lexically(path), expected) << path;
}

// A private folder with real files and links; `root_` is its canonical path.
class ScopeOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvel-scope-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // The temporary folder may itself lie behind a link, and then resolved paths would differ from
    // `at(...)`, which the tests compare them with. So the root is stored in canonical form.
    // `realpath` allocates its result, which is freed after the copy.
    char* canonical = realpath(pattern, nullptr);
    root_ = canonical;
    free(canonical);
    make_dir(".hidden");
    make_dir("real");
    make_dir("real/sub");
    touch("a.md");
    touch("t.txt");
    touch(".hidden/h.md");
    touch("real/n.txt");
  }
  void TearDown() override { std::system(("rm -rf '" + root_ + "'").c_str()); }

  std::string at(const std::string& rel) const { return root_ + "/" + rel; }
  void make_dir(const std::string& rel) { ASSERT_EQ(mkdir(at(rel).c_str(), 0755), 0) << rel; }
  void touch(const std::string& rel) { std::ofstream(at(rel)) << "x"; }
  // The target is stored as written. A relative one is resolved from the folder that holds the
  // link, and it need not exist, which is how dangling links are made.
  void link(const std::string& target, const std::string& rel) {
    ASSERT_EQ(symlink(target.c_str(), at(rel).c_str()), 0) << rel;
  }

  const Scope markdown_{{"**/*.md"}, {}};
  // Each test gets a new fixture object, so grants do not carry over from one test to the next.
  RuntimeAllowList runtime_;
  std::string root_;
};

// The link's own name counts for nothing: `text-link.md` fails because it leads to `t.txt`, and
// `x.txt` passes because it leads to `a.md`. A dangling link is judged by the missing name it
// points to, so `dangling.md` is refused for `gone.txt`.
TEST_F(ScopeOnDisk, LinksAreJudgedByTheirTargets) {
  link("t.txt", "text-link.md");
  link("a.md", "md-link.md");
  link(".hidden/h.md", "hidden-link.md");
  link("a.md", "x.txt");
  link(at("a.md"), "absolute.txt");
  link("gone.txt", "dangling.md");
  link("gone.md", "dangling.txt");

  EXPECT_FALSE(in_scope(markdown_, runtime_, at("text-link.md")));
  EXPECT_TRUE(in_scope(markdown_, runtime_, at("md-link.md")));
  EXPECT_FALSE(in_scope(markdown_, runtime_, at("hidden-link.md")));
  EXPECT_TRUE(in_scope(markdown_, runtime_, at("x.txt")));
  EXPECT_TRUE(in_scope(markdown_, runtime_, at("absolute.txt")));
  EXPECT_FALSE(in_scope(markdown_, runtime_, at("dangling.md")));
  EXPECT_TRUE(in_scope(markdown_, runtime_, at("dangling.txt")));

  EXPECT_EQ(resolve_for_matching(at("x.txt")), at("a.md"));
  EXPECT_EQ(resolve_for_matching(at("dangling.md")), at("gone.txt"));
}

// A path need not exist to be judged: a file about to be created is decided by its normalised
// name, while links in the existing part are followed.
TEST_F(ScopeOnDisk, ExistingPathsAreCanonicalMissingOnesNormalised) {
  link("real", "linkdir");
  EXPECT_EQ(resolve_for_matching(at("linkdir/./n.txt")), at("real/n.txt"));
  EXPECT_EQ(resolve_for_matching(at("real//sub/./missing.md")), at("real/sub/missing.md"));
  EXPECT_EQ(resolve_for_matching("/corvel-none//x/./y.md"), "/corvel-none/x/y.md");

  EXPECT_TRUE(in_scope(markdown_, runtime_, at("new.md")));
  EXPECT_TRUE(in_scope(markdown_, runtime_, at("real/./sub//new.md")));
  EXPECT_TRUE(in_scope(markdown_, runtime_, at("A.MD")));
  EXPECT_FALSE(in_scope(markdown_, runtime_, at("new.txt")));
  EXPECT_FALSE(in_scope(markdown_, runtime_, at(".hidden/h.md")));
  EXPECT_FALSE(in_scope(markdown_, runtime_, at(".hidden/new.md")));
}

// The bytes 0xff and 0xfe never occur in UTF-8, so neither an explicit grant nor the pattern `**`
// lets such a path through.
TEST_F(ScopeOnDisk, NonUtf8PathsMatchNothing) {
  const std::string bad = at("\xff\xfe.md");
  touch("\xff\xfe.md");
  EXPECT_EQ(resolve_for_matching(bad), std::nullopt);
  EXPECT_EQ(resolve_for_matching(at("\xc0\xaf.md")), std::nullopt);  // overlong "/"
  runtime_.allow_file(bad);
  EXPECT_FALSE(in_scope(markdown_, runtime_, bad));
  EXPECT_FALSE(in_scope(Scope{{"**"}, {}}, runtime_, bad));

  // Links count in both directions: neither name may be malformed.
  link("\xff\xfe.md", "valid.md");
  link("a.md", "\xff-link.md");
  EXPECT_FALSE(in_scope(markdown_, runtime_, at("valid.md")));
  EXPECT_FALSE(in_scope(markdown_, runtime_, at("\xff-link.md")));
}

// System calls stop at a NUL: `t.txt\0.md` would reach `t.txt` while a pattern sees a name ending
// in `.md`. The rows cover an existing file, a missing one, and one that is allowed without its
// NUL.
TEST_F(ScopeOnDisk, PathsWithNulMatchNothing) {
  using namespace std::string_literals;
  for (const std::string& path : {at("t.txt") + "\0.md"s, at("missing.txt") + "\0.md"s, at("a.md") + "\0"s}) {
    EXPECT_EQ(resolve_for_matching(path), std::nullopt) << path;
    EXPECT_FALSE(in_scope(markdown_, runtime_, path)) << path;
    EXPECT_FALSE(in_scope(Scope{{"**"}, {}}, runtime_, path)) << path;
  }
}

// A deny pattern outweighs both the allow pattern and an explicit grant. It is tested on the
// resolved path too, so `front.md`, which names no `secret` folder, is refused through its target.
TEST_F(ScopeOnDisk, DenyPatternsWin) {
  make_dir("secret");
  touch("secret/s.md");
  link("secret/s.md", "front.md");
  const Scope scope{{"**/*.md"}, {"**/secret/**"}};
  runtime_.allow_file(at("secret/s.md"));
  EXPECT_FALSE(in_scope(scope, runtime_, at("secret/s.md")));
  EXPECT_FALSE(in_scope(scope, runtime_, at("front.md")));
  EXPECT_TRUE(in_scope(scope, runtime_, at("a.md")));
}

// A grant reaches past the fixed patterns, here into a hidden folder and to names that are not
// Markdown, but covers that one file only. Respelling the path with `//./` makes no difference.
TEST_F(ScopeOnDisk, PickedFileIsAllowedExactly) {
  touch(".hidden/notes.txt");
  touch(".hidden/other.txt");
  touch("[ab].txt");
  touch("a.txt");
  runtime_.allow_file(at(".hidden/notes.txt"));
  runtime_.allow_file(at("[ab].txt"));

  EXPECT_TRUE(in_scope(markdown_, runtime_, at(".hidden/notes.txt")));
  EXPECT_TRUE(in_scope(markdown_, runtime_, at(".hidden//./notes.txt")));
  EXPECT_TRUE(in_scope(markdown_, runtime_, at("[ab].txt")));
  EXPECT_FALSE(in_scope(markdown_, runtime_, at(".hidden/other.txt")));
  EXPECT_FALSE(in_scope(markdown_, runtime_, at(".hidden/notes.txt.bak")));
  EXPECT_FALSE(in_scope(markdown_, runtime_, at("a.txt")));
  EXPECT_FALSE(in_scope(markdown_, runtime_, at("t.txt")));
}

// The flag decides the depth: without it `flat/x.txt` and the folder itself are covered but
// `flat/sub/y.txt` is not. Hidden names below a granted folder stay out either way, and `flatter`
// shows that the folder is no mere text prefix.
TEST_F(ScopeOnDisk, PickedFolderCoversItsChildrenOrEverythingBelow) {
  make_dir("flat");
  make_dir("flat/sub");
  make_dir("deep");
  make_dir("deep/sub");
  make_dir("deep/.git");
  make_dir("flatter");
  runtime_.allow_directory(at("flat"), false);
  runtime_.allow_directory(at("deep/"), true);

  const std::pair<std::string, bool> cases[] = {
      {"flat", true},           {"flat/x.txt", true},       {"flat/sub", true},
      {"flat/sub/y.txt", false}, {"flat/.secret", false},   {"flatter/x.txt", false},
      {"deep", true},           {"deep/x.txt", true},       {"deep/sub/y/z.txt", true},
      {"deep/.git/config", false}, {"deep/sub/.x", false},
  };
  for (const auto& [rel, expected] : cases) EXPECT_EQ(in_scope(markdown_, runtime_, at(rel)), expected) << rel;
}

// Read as a pattern, `b[1]` would name the folder `b1` and not the one granted.
TEST_F(ScopeOnDisk, FolderNameWithGlobCharactersIsTakenLiterally) {
  make_dir("b[1]");
  make_dir("b1");
  runtime_.allow_directory(at("b[1]"), true);
  EXPECT_TRUE(in_scope(markdown_, runtime_, at("b[1]/x.txt")));
  EXPECT_FALSE(in_scope(markdown_, runtime_, at("b1/x.txt")));
}

TEST_F(ScopeOnDisk, GivenAndCanonicalFormsBothCount) {
  link("real", "linkdir");
  // Picked through the link, read through the real folder, and the reverse.
  touch("real/m.txt");
  runtime_.allow_file(at("linkdir/n.txt"));
  runtime_.allow_file(at("real/m.txt"));
  EXPECT_TRUE(in_scope(markdown_, runtime_, at("real/n.txt")));
  EXPECT_TRUE(in_scope(markdown_, runtime_, at("linkdir/n.txt")));
  EXPECT_TRUE(in_scope(markdown_, runtime_, at("linkdir/m.txt")));

  // A folder picked through the link.
  touch("real/sub/k.txt");
  runtime_.allow_directory(at("linkdir/sub"), false);
  EXPECT_TRUE(in_scope(markdown_, runtime_, at("real/sub/k.txt")));
  EXPECT_TRUE(in_scope(markdown_, runtime_, at("linkdir/sub/k.txt")));
}

// A grant can precede the file. `canonical_or_nearest` resolves the part that exists, `linkdir` to
// `real`, and appends the missing rest `new/deeper.txt`, so the grant still fits once the file is
// created.
TEST_F(ScopeOnDisk, NotYetExistingPathUnderALinkedFolder) {
  link("real", "linkdir");
  runtime_.allow_file(at("linkdir/new/deeper.txt"));
  EXPECT_TRUE(in_scope(markdown_, runtime_, at("real/new/deeper.txt")));
  EXPECT_TRUE(in_scope(markdown_, runtime_, at("linkdir/new/deeper.txt")));
  EXPECT_EQ(canonical_or_nearest(at("linkdir/new/./deeper.txt")), at("real/new/deeper.txt"));

  make_dir("real/new");
  touch("real/new/deeper.txt");
  EXPECT_TRUE(in_scope(markdown_, runtime_, at("real/new/deeper.txt")));
  EXPECT_TRUE(in_scope(markdown_, runtime_, at("linkdir/new/deeper.txt")));
  EXPECT_FALSE(in_scope(markdown_, runtime_, at("real/new/other.txt")));
}

// Lookups judge where the link leads now. While `pick.txt` points to `other.txt`, the grant made
// under the link's name is not enough, because the file it resolves to was never granted.
TEST_F(ScopeOnDisk, FilePickedThroughALinkDoesNotFollowTheLinkElsewhere) {
  touch("other.txt");
  link("t.txt", "pick.txt");
  runtime_.allow_file(at("pick.txt"));
  EXPECT_TRUE(in_scope(markdown_, runtime_, at("pick.txt")));
  EXPECT_TRUE(in_scope(markdown_, runtime_, at("t.txt")));

  ASSERT_EQ(unlink(at("pick.txt").c_str()), 0);
  link("other.txt", "pick.txt");
  EXPECT_FALSE(in_scope(markdown_, runtime_, at("pick.txt")));
  EXPECT_FALSE(in_scope(markdown_, runtime_, at("other.txt")));
  // Pointed back, the link reaches the picked file again.
  ASSERT_EQ(unlink(at("pick.txt").c_str()), 0);
  link("t.txt", "pick.txt");
  EXPECT_TRUE(in_scope(markdown_, runtime_, at("pick.txt")));
}

TEST(RuntimeAllowListThreads, ConcurrentInsertionsAndLookups) {
  RuntimeAllowList list;
  constexpr int kWriters = 4;
  constexpr int kReaders = 4;
  constexpr int kPerWriter = 200;
  auto path = [](int writer, int i) {
    return "/corvel-none/w" + std::to_string(writer) + "/f" + std::to_string(i) + ".txt";
  };
  std::atomic<bool> stray_match{false};
  std::atomic<int> writers_done{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kPerWriter; ++i) {
        // Every tenth entry is a folder, and every second folder is recursive: 0 is recursive, 10
        // is not, and 1 to 9 are files. The checks after the join repeat this split.
        if (i % 10 == 0) {
          list.allow_directory("/corvel-none/d" + std::to_string(w) + "-" + std::to_string(i), i % 20 == 0);
        } else {
          list.allow_file(path(w, i));
        }
      }
      ++writers_done;
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&, r] {
      while (writers_done.load() < kWriters) {
        // The answer for a writer's path is ignored, as the path may not be inserted yet. A path
        // under `never` must not match at any moment, so a hit is kept in the atomic flag until
        // the threads are joined.
        for (int i = 0; i < kPerWriter; i += 7) {
          (void)list.allows(path(r % kWriters, i));
          if (list.allows("/corvel-none/never/" + std::to_string(i))) stray_match = true;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(stray_match.load());
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kPerWriter; ++i) {
      if (i % 10 == 0) {
        const std::string dir = "/corvel-none/d" + std::to_string(w) + "-" + std::to_string(i);
        EXPECT_TRUE(list.allows(dir + "/x"));
        EXPECT_EQ(list.allows(dir + "/x/y"), i % 20 == 0);
      } else {
        EXPECT_TRUE(list.allows(path(w, i))) << path(w, i);
      }
    }
  }
}

}  // namespace
}  // namespace corvel
