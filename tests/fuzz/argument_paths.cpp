// Command-line arguments and working directories, of this launch or of a
// later one, through the resolution into the `files-to-open` list.
//
// Input: line 1 the working directory ("-" for none; a relative one is
// taken below a fixture folder of files, a folder and links), the further
// lines the arguments after the program path, bytes as they come.
//
// Invariants: one path per argument, in order; every path is UTF-8; a
// candidate the system can resolve gives its canonical path, any other the
// candidate as joined; an absolute argument or a known directory gives an
// absolute path; converting to text changes nothing that already was text.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "input.h"
#include "command_line.h"
#include "text.h"

namespace {

using corvel::fuzz::check;
namespace cl = corvel::command_line;

struct Fixture {
  std::string root;
  Fixture() {
    char tmpl[] = "/tmp/corvel-fuzz-args-XXXXXX";
    char* made = ::mkdtemp(tmpl);
    if (made == nullptr) std::abort();
    root = made;
    ::mkdir((root + "/docs").c_str(), 0700);
    for (const char* file : {"/todo.md", "/docs/plan.md"}) {
      if (FILE* f = std::fopen((root + file).c_str(), "w")) std::fclose(f);
    }
    (void)!::symlink("todo.md", (root + "/link.md").c_str());
    (void)!::symlink("docs", (root + "/docs-link").c_str());
    (void)!::symlink("/nonexistent/x.md", (root + "/dangling.md").c_str());
    (void)!::chdir(root.c_str());
  }
};

bool utf8(const std::string& s) { return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture* fixture = new Fixture();
  corvel::fuzz::Lines lines(data, size);
  // Arguments and the directory are C strings (on the command line and on
  // the bus alike): they end at the first NUL.
  auto c_string = [](std::string_view line) { return std::string(line.substr(0, line.find('\0'))); };
  const std::string dir_line = c_string(lines.next());
  std::optional<std::string> cwd;
  if (dir_line != "-") cwd = !dir_line.empty() && dir_line[0] != '/' ? fixture->root + "/" + dir_line : dir_line;
  std::vector<std::string> argv{"corvel"};
  while (!lines.done()) argv.push_back(c_string(lines.next()));

  const std::vector<std::string> paths = cl::resolve_argument_paths(argv, cwd);
  check(paths.size() == argv.size() - 1, "not one path per argument");

  const std::string base = cwd ? *cwd : fixture->root;  // this process stays in the fixture
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& argument = argv[i + 1];
    const std::string& path = paths[i];
    check(utf8(path), "a path that is not UTF-8");
    std::string candidate;
    if (argument.starts_with('/') || base.empty()) {
      candidate = argument;
    } else {
      candidate = base + (base.ends_with('/') ? "" : "/") + argument;
    }
    if (char* real = ::realpath(candidate.c_str(), nullptr)) {
      const std::string canonical = real;
      std::free(real);
      check(path == corvel::lossy_utf8(canonical), "not the canonical path: " + candidate + " -> " + path);
    } else {
      check(path == corvel::lossy_utf8(candidate), "not the joined candidate: " + candidate + " -> " + path);
      if (utf8(candidate)) check(path == candidate, "text changed on the way: " + candidate);
    }
    if (argument.starts_with('/') || (!base.empty() && base[0] == '/')) {
      check(path.starts_with('/'), "a relative result from an absolute candidate: " + path);
    }
    check(corvel::lossy_utf8(path) == path, "converting text to text changed it");
  }
  const std::string listed = corvel::debug_list(paths);
  check(listed.starts_with('[') && listed.ends_with(']') && utf8(listed), "a malformed debug list");
  return 0;
}
