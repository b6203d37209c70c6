// The file watch's debouncer fed with random raw event sequences on
// invented time.
//
// Input: groups of three bytes: what happens (an event kind, or
// asking for what is due), which path, and how many milliseconds pass
// first.
//
// Invariants: an event comes out only for a path that went in, of a kind
// that went in for that path, at least one delay after it went in, never
// more often than it went in; one batch holds at most one event of each
// kind per path; once a delay has passed after the last event nothing is
// left behind.

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "input.h"
#include "fs_watch.h"

namespace {

using namespace std::chrono_literals;
using corvel::fuzz::check;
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
    case 11: return EventKind::modify(Detail::Rename, Detail::Other);
    case 12: return EventKind::other();
    case 13: return EventKind::any();
    default: return EventKind::modify(Detail::Data, Detail::Any);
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  run_debouncer(data, size);
  return 0;
}
