// The glob matcher and the file-access scope check.
//
// Input: line 1 a pattern, line 2 a path, line 3 a second path. A path that
// does not start with "/" is taken below a fixture folder of files, hidden
// folders and symbolic links (in, out of and across the folder), so that
// the scope check meets the file system as well as the text.
//
// Invariants: any pattern against any path ends (and quickly: the matcher
// has no exponential case); "**/*.md" matches exactly the paths whose last
// component ends in ".md" in any case and that have no hidden component;
// an escaped path matches exactly itself up to ASCII case; the scope check
// never allows a path whose file is outside "**/*.md" unless the user picked
// that very file; a deny pattern always wins.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "input.h"
#include "file_scope.h"

namespace {

using corvel::fuzz::ascii_iequal;
using corvel::fuzz::check;
using corvel::escape_glob;
using corvel::glob_match;
using corvel::in_scope;
using corvel::normalize_lexically;
using corvel::RuntimeAllowList;
using corvel::Scope;

struct Fixture {
  std::string root;
  std::string picked;  // a file the user "picked in a dialog"
  RuntimeAllowList runtime;

  Fixture() {
    char tmpl[] = "/tmp/corvel-fuzz-scope-XXXXXX";
    char* made = ::mkdtemp(tmpl);
    if (made == nullptr) std::abort();
    char* real = ::realpath(made, nullptr);
    root = real;
    std::free(real);
    for (const char* dir : {"/sub", "/.hidden", "/sub/deeper", "/dir.md"}) ::mkdir((root + dir).c_str(), 0700);
    for (const char* file : {"/a.md", "/B.MD", "/notes.txt", "/.b.md", "/.hidden/c.md", "/sub/d.md",
                             "/sub/deeper/e.md", "/sub/secret.md", "/picked.txt"}) {
      if (FILE* f = std::fopen((root + file).c_str(), "w")) std::fclose(f);
    }
    auto link = [&](const std::string& target, const char* name) {
      (void)!::symlink(target.c_str(), (root + name).c_str());
    };
    link("notes.txt", "/text-link.md");
    link("/etc/passwd", "/passwd.md");
    link(".hidden/c.md", "/hidden-link.md");
    link("a.md", "/chain1.md");
    link("chain1.md", "/chain2.md");
    link("text-link.md", "/chain-to-text.md");
    link(".hidden", "/shown");
    link("sub", "/sub-link");
    link("missing.txt", "/dangling.md");
    link("/tmp", "/sub/out");
    link("..", "/sub/up");
    picked = root + "/picked.txt";
    runtime.allow_file(picked);
  }
};

Fixture& fixture() {
  static Fixture* instance = new Fixture();
  return *instance;
}

bool hidden_or_not_md(const std::string& path) {
  std::size_t start = 0;
  std::string last;
  while (start <= path.size()) {
    std::size_t end = std::min(path.find('/', start), path.size());
    std::string part = path.substr(start, end - start);
    if (!part.empty() && part[0] == '.') return true;
    last = part;
    start = end + 1;
  }
  return !(last.size() > 3 && ascii_iequal(std::string_view(last).substr(last.size() - 3), ".md"));
}

// The file a path reaches now, all links followed; the lexical form when
// it does not exist.
std::string reached(const std::string& path) {
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    std::string out = real;
    std::free(real);
    return out;
  }
  return normalize_lexically(path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fixture& fx = fixture();
  corvel::fuzz::Lines lines(data, size);
  const std::string pattern(lines.next());
  const std::string path(lines.next());
  const std::string other(lines.next());

  (void)glob_match(pattern, path);
  (void)glob_match(pattern, other);

  const bool md = glob_match("**/*.md", path);
  check(md == !hidden_or_not_md(path), "\"**/*.md\" judged wrongly: " + path);

  check(glob_match(escape_glob(path), path), "an escaped path does not match itself: " + path);
  check(glob_match(escape_glob(path), other) == ascii_iequal(path, other),
        "an escaped path matches another: " + path + " / " + other);

  // The scope check against the fixture.
  const std::string full = !path.empty() && path[0] == '/' ? path : fx.root + "/" + path;
  const Scope scope{{"**/*.md"}, {}};
  if (in_scope(scope, fx.runtime, full)) {
    const std::string target = reached(full);
    // A picked file is an exact pattern, and patterns ignore ASCII case.
    check(!hidden_or_not_md(target) || ascii_iequal(target, fx.picked),
          "allowed a path whose file is outside the scope: " + full + " -> " + target);
  }
  const Scope denying{{"**/*.md", "**"}, {"**/secret*", pattern}};
  if (in_scope(denying, fx.runtime, full)) {
    const std::string target = reached(full);
    check(!glob_match("**/secret*", target), "a deny pattern did not win: " + full);
  }
  return 0;
}
