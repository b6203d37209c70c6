// The file watch's debouncer fed with random raw event sequences on
// invented time, and, for inputs that start with "W", a real watch on a
// scratch folder driven by random file operations and closed at a random
// moment.
//
// Debouncer input: groups of three bytes: what happens (an event kind, or
// asking for what is due), which path, and how many milliseconds pass
// first.
//
// Invariants: an event comes out only for a path that went in, of a kind
// that went in for that path, at least one delay after it went in, never
// more often than it went in; one batch holds at most one event of each
// kind per path; once a delay has passed after the last event nothing is
// left behind. A real watch delivers only paths below what it was given,
// spelled as given, and nothing once it has been closed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "input.h"
#include "services/fs_watch.h"

namespace {

using namespace std::chrono_literals;
using corvel::fuzz::check;
using corvel::fuzz::fail;
namespace fs = corvel::fs;
using fs::Detail;
using fs::EventKind;
using TimePoint = fs::Debouncer::TimePoint;

const char* const kPaths[] = {"/w", "/w/a.md", "/w/b.md", "/w/sub", "/w/sub/c.md", "/w/sub/deeper/d.md", "/x.md"};

EventKind kind_for(std::uint8_t op) {
  switch (op % 16) {
    case 0: return EventKind::modify(Detail::Data, Detail::Any);
    case 1: return EventKind::modify(Detail::Metadata, Detail::Any);
    case 2: return EventKind::access(Detail::Open, Detail::Any);
    case 3: return EventKind::access(Detail::Close, Detail::Write);
    case 4: return EventKind::create(Detail::File);
    case 5: return EventKind::create(Detail::Folder);
    case 6: return EventKind::remove(Detail::File);
    case 7: return EventKind::remove(Detail::Folder);
    case 8: return EventKind::modify(Detail::Rename, Detail::From);
    case 9: return EventKind::modify(Detail::Rename, Detail::To);
    case 10: return EventKind::modify(Detail::Rename, Detail::Any);
    case 11: return EventKind::modify(Detail::Rename, (op & 16) ? Detail::Both : Detail::Other);
    case 12: return EventKind::other();
    case 13: return EventKind::any();
    default: return EventKind::modify(Detail::Data, Detail::Content);
  }
}

struct Added {
  EventKind kind;
  TimePoint time;
};

void run_debouncer(const std::uint8_t* data, std::size_t size) {
  const std::chrono::milliseconds delay(200);
  TimePoint now = TimePoint{} + 1h;
  // Undirected renames go to the name that exists; here every other path.
  auto exists = [](const std::string& path) { return path.size() % 2 == 0; };
  fs::Debouncer debouncer(delay, [&] { return now; }, exists);

  std::map<std::string, std::vector<Added>> added;
  std::vector<TimePoint> rescans;
  std::map<std::pair<std::string, std::string>, int> in, out;
  std::size_t rescan_floor = 0;  // rescans before this one have come out
  TimePoint last_add = now;

  auto take = [&] {
    std::vector<fs::Event> batch = debouncer.take_due(now);
    std::set<std::pair<std::string, std::string>> seen;
    for (const fs::Event& event : batch) {
      if (event.is_rescan()) {
        bool due = false;
        for (std::size_t j = rescan_floor; j < rescans.size(); ++j) due = due || now - rescans[j] >= delay;
        check(due, "a rescan that did not go in a delay ago");
        rescan_floor = rescans.size();
        continue;
      }
      check(event.paths.size() == 1, "an event with other than one path");
      const std::string& path = event.paths.front();
      auto it = added.find(path);
      check(it != added.end(), "an event for a path never given: " + path);
      const std::string kind = event.kind.to_json().dump();
      bool due = false;
      for (const Added& a : it->second) due = due || (a.kind == event.kind && now - a.time >= delay);
      check(due, "an event of a kind that did not go in a delay ago: " + kind + " " + path);
      check(seen.insert({path, kind}).second, "one batch holds a kind twice for one path: " + kind + " " + path);
      check(++out[{path, kind}] <= in[{path, kind}], "an event came out more often than it went in: " + kind);
    }
  };

  for (std::size_t i = 0; i + 2 < size; i += 3) {
    const std::uint8_t op = data[i];
    const std::string path = kPaths[data[i + 1] % std::size(kPaths)];
    now += std::chrono::milliseconds(data[i + 2]);
    if ((op & 0xE0) == 0xE0) {  // about one in eight: ask for what is due
      take();
      continue;
    }
    fs::Event event{kind_for(op), {path}, {}};
    if (event.kind.is_rename()) event.attrs.tracker = data[i + 1] >> 4;
    if ((op % 16) == 12 && (op & 32)) {
      event = fs::Event::rescan();
      rescans.push_back(now);
    }
    if (!event.is_rescan()) {
      EventKind effective = event.kind;
      if (effective.is_rename() && effective.mode == Detail::Any) {
        effective.mode = exists(path) ? Detail::To : Detail::From;
      }
      added[path].push_back({effective, now});
      ++in[{path, effective.to_json().dump()}];
    }
    debouncer.add(std::move(event));
    last_add = now;
  }
  // A delay after the last event everything has come out, and nothing more does.
  now = last_add + delay;
  take();
  check(debouncer.take_due(now + 24h).empty(), "events left behind after their delay");
}

// A real watch. Bytes: the delay, then pairs of (operation, target).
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
  options.recursive = size > 1 && (data[1] & 1);
  options.delay_ms = size > 1 ? (data[1] % 64) : 5;
  auto watch = fs::Watch::start(given, options, [&](corvel::json message) {
    if (closed.load()) fail("an event after the watch was closed: " + message.dump());
    std::lock_guard guard(lock);
    for (const auto& p : message["paths"]) delivered.push_back(p.get<std::string>());
  });
  if (!watch) fail("the watch did not start: " + watch.error());

  const std::string names[] = {"/a.md", "/sub/b.md", "/sub/new.md", "/sub/dir", "/sub/dir/c.md", "/other.md"};
  for (std::size_t i = 2; i + 1 < size && i < 34; i += 2) {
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
  if (size > 0 && data[0] == 'W') {
    run_watch(data, size);
  } else {
    run_debouncer(data, size);
  }
  return 0;
}
