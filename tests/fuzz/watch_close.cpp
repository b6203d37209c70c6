// A real file watch on a scratch folder, driven by random file operations
// (writes, removals, folders made and removed, renames, pauses) and closed
// at a random moment.
//
// Input: the first byte picks the options (recursive, delay of 0 to 63 ms),
// then pairs of bytes: an operation and the entry it works on.
//
// Invariants: events name only paths below what the watch was given,
// spelled as given (the kernel's spelling differs), and nothing is
// delivered once closing the watch has returned.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "input.h"
#include "fs_watch.h"

namespace {

using corvel::fuzz::check;
using corvel::fuzz::fail;
namespace fs = corvel::fs;

// Bytes: the options, then pairs of (operation, target).
void run_watch(const std::uint8_t* data, std::size_t size) {
  char tmpl[] = "/tmp/corvel-fuzz-watch-XXXXXX";
  char* made = ::mkdtemp(tmpl);
  if (made == nullptr) std::abort();
  const std::string root = made;
  ::mkdir((root + "/sub").c_str(), 0700);
  for (const char* name : {"/a.md", "/sub/b.md"}) {
    if (FILE* f = std::fopen((root + name).c_str(), "w")) std::fclose(f);
  }
  // Given in a spelling the kernel does not use, which events must keep.
  const std::vector<std::string> given = {root + "//a.md", root + "/./sub"};

  std::mutex lock;
  std::atomic<bool> closed{false};
  std::vector<std::string> delivered;
  fs::WatchOptions options;
  options.recursive = size > 0 && (data[0] & 1);
  options.delay_ms = size > 0 ? (data[0] % 64) : 5;
  auto watch = fs::Watch::start(given, options, [&](corvel::json message) {
    if (closed.load()) fail("an event after the watch was closed: " + message.dump());
    std::lock_guard guard(lock);
    for (const auto& p : message["paths"]) delivered.push_back(p.get<std::string>());
  });
  if (!watch) fail("the watch did not start: " + watch.error());

  const std::string names[] = {"/a.md", "/sub/b.md", "/sub/new.md", "/sub/dir", "/sub/dir/c.md", "/other.md"};
  for (std::size_t i = 1; i + 1 < size && i < 33; i += 2) {
    const std::string path = root + names[data[i + 1] % std::size(names)];
    switch (data[i] % 6) {
      case 0: {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
          (void)!::write(fd, "x", 1);
          ::close(fd);
        }
        break;
      }
      case 1: ::unlink(path.c_str()); break;
      case 2: ::mkdir(path.c_str(), 0700); break;
      case 3: ::rmdir(path.c_str()); break;
      case 4: (void)::rename(path.c_str(), (root + names[(data[i + 1] + 1) % std::size(names)]).c_str()); break;
      default: std::this_thread::sleep_for(std::chrono::milliseconds(data[i + 1] % 8)); break;
    }
  }
  watch.value().reset();  // closing joins the watch's threads
  closed = true;

  for (const std::string& path : delivered) {
    bool under = false;
    for (const std::string& g : given) under = under || path == g || path.starts_with(g + "/");
    check(under, "an event for a path outside the watch or not spelled as given: " + path);
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  run_watch(data, size);
  return 0;
}
