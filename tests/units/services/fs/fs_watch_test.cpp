/*
 * Checks file watching in layers, from merging rules to the finished command. The debouncer tests
 * set the clock by hand, so `add` and `take` move through invented milliseconds without sleeping.
 * The table tests fix how inotify masks become kinds and how kinds become JSON. The watch tests
 * use a temporary folder and real inotify: the watch's own threads call into a `Sink`, which
 * stores the messages under a lock until the test thread has waited for them. The last tests send
 * a whole invocation through `watch_command` and block until its responder has answered.
 */
#include "fs_watch.h"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/units/fake_host.h"
#include "worker_pool.h"

namespace corvel::fs {

// Failure messages show kinds as the page would see them.
void PrintTo(const EventKind& kind, std::ostream* out) { *out << kind.to_json().dump(); }

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// Leaving out the second detail is not the same as passing `Any`: only the latter prints a "mode",
// as the JSON table below shows. These constants therefore spell it out where the page expects
// one.
const EventKind kData = EventKind::modify(Detail::Data, Detail::Any);
const EventKind kMetadata = EventKind::modify(Detail::Metadata, Detail::Any);
const EventKind kOpen = EventKind::access(Detail::Open, Detail::Any);
const EventKind kCloseWrite = EventKind::access(Detail::Close, Detail::Write);
const EventKind kCreateFile = EventKind::create(Detail::File);
const EventKind kCreateFolder = EventKind::create(Detail::Folder);
const EventKind kRemoveFile = EventKind::remove(Detail::File);
const EventKind kRemoveFolder = EventKind::remove(Detail::Folder);
const EventKind kRenameFrom = EventKind::modify(Detail::Rename, Detail::From);
const EventKind kRenameTo = EventKind::modify(Detail::Rename, Detail::To);

Event event(EventKind kind, std::string path) { return Event{kind, {std::move(path)}, {}}; }

// Both halves of one rename carry the same tracker number, which is what lets a reader pair the
// old path with the new one.
Event rename_half(EventKind kind, std::string path, std::uint64_t tracker) {
  Event half = event(kind, std::move(path));
  half.attrs.tracker = tracker;
  return half;
}

using Seen = std::vector<std::pair<EventKind, std::string>>;

// Reduces events to kind and first path so that whole batches compare with one EXPECT_EQ.
// Attributes are lost here, so tests that care about a tracker or a rescan flag look at the events
// themselves. An event without paths, such as a rescan, gives an empty string.
Seen seen(const std::vector<Event>& events) {
  Seen out;
  for (const Event& e : events) out.emplace_back(e.kind, e.paths.empty() ? "" : e.paths.front());
  return out;
}

// ---------------------------------------------------------------------------
// The debouncer on invented time: the page's 200 ms delay and 50 ms tick.

class DebouncerTest : public ::testing::Test {
 protected:
  // An hour past the clock's zero, so a time minus the 200 ms delay stays positive.
  const Debouncer::TimePoint origin = Debouncer::TimePoint{} + 1h;
  Debouncer::TimePoint now = origin;
  std::set<std::string> existing;
  // Both callbacks read the fixture through `this`, so `now` and `existing` are declared first and
  // are ready when the debouncer is built. Existence is answered from the set, without touching
  // the disk.
  Debouncer debouncer{200ms, [this] { return now; },
                      [this](const std::string& path) { return existing.contains(path); }};

  // The debouncer stamps an event from its clock callback, so `now` has to be moved before the
  // call. `take` passes its time as an argument instead and leaves `now` at the last added event.
  void add(milliseconds at, Event e) {
    now = origin + at;
    debouncer.add(std::move(e));
  }
  std::vector<Event> take(milliseconds at) { return debouncer.take_due(origin + at); }
};

// The writes fall at 0 to 9 ms. At 199 ms even the first is a millisecond short of the delay; at
// 250 ms all ten are over 200 ms old and merge into one. The take at 10 s shows that nothing was
// kept back.
TEST_F(DebouncerTest, TenQuickWritesAreOneContentChangeOnceTheDelayHasPassed) {
  for (int i = 0; i < 10; ++i) add(milliseconds(i), event(kData, "/b/board.md"));
  EXPECT_TRUE(take(199ms).empty()) << "held for the whole delay";
  EXPECT_EQ(seen(take(250ms)), (Seen{{kData, "/b/board.md"}}));
  EXPECT_TRUE(take(10s).empty());
}

TEST_F(DebouncerTest, BurstOverSeveralTicksGivesOneContentChangePerTick) {
  // Twenty writes, at 0 to 190 ms. Only entries due in the same take are merged: the tick at 200
  // ms gets the write from 0, the one at 250 those from 10 to 50, and so on until the one at 400
  // gets 160 to 190.
  for (int t = 0; t < 200; t += 10) add(milliseconds(t), event(kData, "/b/board.md"));
  std::vector<Seen> batches;
  for (int tick = 50; tick <= 600; tick += 50) {
    std::vector<Event> batch = take(milliseconds(tick));
    // Ticks before 200 ms and after 400 ms yield nothing and are left out, so the list holds only
    // the batches that the page would receive.
    if (!batch.empty()) batches.push_back(seen(batch));
  }
  const Seen one{{kData, "/b/board.md"}};
  // Due at 200, 250, 300, 350 and 400 ms.
  EXPECT_EQ(batches, (std::vector<Seen>{one, one, one, one, one}));
}

TEST_F(DebouncerTest, YoungerEventsWaitForTheirOwnTurn) {
  add(0ms, event(kData, "/a.md"));
  add(100ms, event(kOpen, "/a.md"));
  EXPECT_EQ(seen(take(200ms)), (Seen{{kData, "/a.md"}}));
  // The second event was added at 100 ms, so it is due at exactly 300 ms: one millisecond earlier
  // is too soon, and the boundary itself counts as due.
  EXPECT_EQ(seen(take(299ms)), Seen{});
  EXPECT_EQ(seen(take(300ms)), (Seen{{kOpen, "/a.md"}}));
}

// The content change from 0 ms gives way to the one at 3 ms, and the opening from 1 ms to the one
// at 6 ms, so the survivors come out in the order 2, 3, 4, 5, 6 ms. Closing after a write and
// closing in any mode differ in their second detail, so neither replaces the other.
TEST_F(DebouncerTest, LaterEventReplacesEarlierOfTheSameFullKind) {
  add(0ms, event(kData, "/a.md"));
  add(1ms, event(kOpen, "/a.md"));
  add(2ms, event(kMetadata, "/a.md"));
  add(3ms, event(kData, "/a.md"));
  add(4ms, event(kCloseWrite, "/a.md"));
  add(5ms, event(EventKind::access(Detail::Close, Detail::Any), "/a.md"));
  add(6ms, event(kOpen, "/a.md"));
  EXPECT_EQ(seen(take(1s)), (Seen{{kMetadata, "/a.md"},
                                  {kData, "/a.md"},
                                  {kCloseWrite, "/a.md"},
                                  {EventKind::access(Detail::Close, Detail::Any), "/a.md"},
                                  {kOpen, "/a.md"}}));
}

TEST_F(DebouncerTest, PathsAreMergedByTimeEachKeepingItsOrder) {
  add(0ms, event(kData, "/b.md"));
  add(5ms, event(kData, "/a.md"));
  add(10ms, event(kOpen, "/b.md"));
  add(15ms, event(kOpen, "/a.md"));
  EXPECT_EQ(seen(take(1s)), (Seen{{kData, "/b.md"}, {kData, "/a.md"}, {kOpen, "/b.md"}, {kOpen, "/a.md"}}));

  // A replacing event comes out at its own, later, time.
  add(2s, event(kData, "/a.md"));
  add(2s + 5ms, event(kData, "/b.md"));
  // Replaces the entry from 2000 ms, so /a.md now counts from 2010 ms and falls behind /b.md at
  // 2005 ms.
  add(2s + 10ms, event(kData, "/a.md"));
  EXPECT_EQ(seen(take(3s)), (Seen{{kData, "/b.md"}, {kData, "/a.md"}}));
}

TEST_F(DebouncerTest, RemovalsAndCreations) {
  struct Case {
    const char* name;
    std::vector<Event> events;
    Seen expected;
  };
  // Each row lists its events in time order. In the folder row, /dx.md begins with the same
  // characters as /d but is not below it, so it must survive; a plain prefix comparison without
  // the separator would lose it. The change to /d itself goes too, replaced by the folder's
  // removal.
  const std::vector<Case> cases = {
      {"modified then removed: only the removal",
       {event(kOpen, "/a.md"), event(kData, "/a.md"), event(kCloseWrite, "/a.md"), event(kRemoveFile, "/a.md")},
       {{kRemoveFile, "/a.md"}}},
      {"created then removed: nothing",
       {event(kCreateFile, "/a.md"), event(kData, "/a.md"), event(kRemoveFile, "/a.md")},
       {}},
      {"after a creation, writes are dropped but opening and closing are not",
       {event(kCreateFile, "/a.md"), event(kOpen, "/a.md"), event(kData, "/a.md"), event(kMetadata, "/a.md"),
        event(kCreateFile, "/a.md"), event(kCloseWrite, "/a.md")},
       {{kCreateFile, "/a.md"}, {kOpen, "/a.md"}, {kCloseWrite, "/a.md"}}},
      {"removing a folder drops what was queued below it, not beside it",
       {event(kData, "/d/a.md"), event(kCreateFile, "/d/sub/x.md"), event(kData, "/dx.md"),
        event(kData, "/d"), event(kRemoveFolder, "/d")},
       {{kData, "/dx.md"}, {kRemoveFolder, "/d"}}},
      {"kind other is dropped", {event(EventKind::other(), "/a.md")}, {}},
  };
  for (const Case& c : cases) {
    // A new debouncer for each row, so that a creation remembered from one row cannot swallow
    // events of the next.
    Debouncer fresh{200ms, [this] { return now; }};
    for (std::size_t i = 0; i < c.events.size(); ++i) {
      // The position in the list serves as the time in milliseconds. With at most six events,
      // everything is long due at the one-second take.
      now = origin + milliseconds(i);
      fresh.add(c.events[i]);
    }
    EXPECT_EQ(seen(fresh.take_due(origin + 1s)), c.expected) << c.name;
  }
}

// The first rescan, at 0 ms, keeps its due time of 200 ms although another arrives at 150 ms. Had
// the second one replaced it, the page would wait until 350 ms, and a steady run of rescans could
// hold it back without end.
TEST_F(DebouncerTest, RescanIsHeldUntilDueAndNotPostponedByAnother) {
  add(0ms, Event::rescan());
  add(50ms, event(kData, "/a.md"));
  add(150ms, Event::rescan());
  EXPECT_TRUE(take(199ms).empty());
  std::vector<Event> due = take(200ms);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_TRUE(due[0].is_rescan());
  // The file event from 50 ms is due at 250 ms by its own age; the rescan taken before it neither
  // removes nor hurries it.
  EXPECT_EQ(seen(take(250ms)), (Seen{{kData, "/a.md"}}));
  EXPECT_TRUE(take(1s).empty()) << "one pending rescan, not two";
}

TEST_F(DebouncerTest, RenameHalves) {
  add(0ms, rename_half(kRenameFrom, "/a.md", 7));
  add(1ms, rename_half(kRenameTo, "/b.md", 7));
  std::vector<Event> due = take(1s);
  ASSERT_EQ(seen(due), (Seen{{kRenameFrom, "/a.md"}, {kRenameTo, "/b.md"}}));
  // `seen` drops the attributes, so the tracker is checked on the events directly: without it the
  // page could not join the two halves.
  EXPECT_EQ(due[0].attrs.tracker, 7u);
  EXPECT_EQ(due[1].attrs.tracker, 7u);

  // An undirected half is told apart by whether its path exists now.
  existing = {"/there.md"};
  add(2s, event(EventKind::modify(Detail::Rename, Detail::Any), "/gone.md"));
  add(2s + 1ms, event(EventKind::modify(Detail::Rename, Detail::Any), "/there.md"));
  // A rename marked `Other` produces nothing, which is why three additions give only two results.
  add(2s + 3ms, event(EventKind::modify(Detail::Rename, Detail::Other), "/y.md"));
  EXPECT_EQ(seen(take(3s)), (Seen{{kRenameFrom, "/gone.md"}, {kRenameTo, "/there.md"}}));
}

// Both sides are compared as parsed JSON, so key order and spacing do not matter. `any` and
// `other` are bare strings, while the remaining kinds are objects with one key, and "mode" appears
// only where a second detail was given.
TEST(EventJson, EveryKindAsThePageReadsIt) {
  const std::vector<std::pair<EventKind, const char*>> cases = {
      {EventKind::any(), R"("any")"},
      {EventKind::other(), R"("other")"},
      {kData, R"({"modify":{"kind":"data","mode":"any"}})"},
      {kMetadata, R"({"modify":{"kind":"metadata","mode":"any"}})"},
      {kRenameFrom, R"({"modify":{"kind":"rename","mode":"from"}})"},
      {kRenameTo, R"({"modify":{"kind":"rename","mode":"to"}})"},
      {EventKind::modify(Detail::Any), R"({"modify":{"kind":"any"}})"},
      {EventKind::modify(Detail::Other), R"({"modify":{"kind":"other"}})"},
      {kOpen, R"({"access":{"kind":"open","mode":"any"}})"},
      {kCloseWrite, R"({"access":{"kind":"close","mode":"write"}})"},
      {EventKind::access(Detail::Any), R"({"access":{"kind":"any"}})"},
      {kCreateFile, R"({"create":{"kind":"file"}})"},
      {kCreateFolder, R"({"create":{"kind":"folder"}})"},
      {EventKind::create(Detail::Other), R"({"create":{"kind":"other"}})"},
      {kRemoveFile, R"({"remove":{"kind":"file"}})"},
      {kRemoveFolder, R"({"remove":{"kind":"folder"}})"},
      {EventKind::remove(Detail::Any), R"({"remove":{"kind":"any"}})"},
  };
  for (const auto& [kind, expected] : cases) EXPECT_EQ(kind.to_json(), json::parse(expected)) << expected;

  // A rescan has an empty path list and is recognised by its flag. Events without attributes still
  // send an empty object rather than leaving the key out.
  EXPECT_EQ(Event::rescan().to_json(), json::parse(R"({"type":"other","paths":[],"attrs":{"flag":"Rescan"}})"));
  EXPECT_EQ(rename_half(kRenameTo, "/b.md", 12).to_json(),
            json::parse(R"({"type":{"modify":{"kind":"rename","mode":"to"}},"paths":["/b.md"],"attrs":{"tracker":12}})"));
  EXPECT_EQ(event(kData, "/a.md").to_json(),
            json::parse(R"({"type":{"modify":{"kind":"data","mode":"any"}},"paths":["/a.md"],"attrs":{}})"));
}

TEST(EventJson, KernelReportsBecomeKinds) {
  // The middle column says what the watched path itself is. It decides the result for
  // IN_DELETE_SELF, where the same mask gives a file, folder or other removal; reports about
  // entries inside a folder take this from IN_ISDIR instead. A mask that is of no interest, such
  // as closing without a write, gives an empty list.
  const std::vector<std::tuple<std::uint32_t, Detail, std::vector<EventKind>>> cases = {
      {IN_MODIFY, Detail::Other, {kData}},
      {IN_ATTRIB, Detail::Other, {kMetadata}},
      {IN_OPEN, Detail::Other, {kOpen}},
      {IN_OPEN | IN_ISDIR, Detail::Other, {kOpen}},
      {IN_CLOSE_WRITE, Detail::Other, {kCloseWrite}},
      {IN_CREATE, Detail::Other, {kCreateFile}},
      {IN_CREATE | IN_ISDIR, Detail::Other, {kCreateFolder}},
      {IN_DELETE, Detail::Other, {kRemoveFile}},
      {IN_DELETE | IN_ISDIR, Detail::Other, {kRemoveFolder}},
      {IN_MOVED_FROM, Detail::Other, {kRenameFrom}},
      {IN_MOVED_TO | IN_ISDIR, Detail::Other, {kRenameTo}},
      {IN_MOVE_SELF, Detail::File, {kRenameFrom}},
      {IN_DELETE_SELF, Detail::File, {kRemoveFile}},
      {IN_DELETE_SELF, Detail::Folder, {kRemoveFolder}},
      {IN_DELETE_SELF, Detail::Other, {EventKind::remove(Detail::Other)}},
      {IN_Q_OVERFLOW, Detail::Other, {EventKind::other()}},
      {IN_CLOSE_NOWRITE, Detail::Other, {}},
  };
  for (const auto& [mask, self, expected] : cases) EXPECT_EQ(kinds_for_mask(mask, self), expected) << mask;
}

TEST(EventJson, PathListsInErrorTexts) {
  EXPECT_EQ(debug_list({"/home/ann/a.md"}), R"(["/home/ann/a.md"])");
  // The expected text is a raw string, so its backslashes are literal: quotes, backslashes,
  // newlines and tabs come out escaped, and another control byte as its hexadecimal code in
  // braces.
  EXPECT_EQ(debug_list({"/a \"b\".md", "/c\\d\n\t.md", std::string("/\x01.md")}),
            R"(["/a \"b\".md", "/c\\d\n\t.md", "/\u{1}.md"])");
  EXPECT_EQ(debug_list({}), "[]");
}

// A quarter of 200 ms is 50 ms. For 3 ms the whole-number quarter would be 0, a timer without any
// pause, so the floor of 5 ms applies.
TEST(EventJson, TickIsAQuarterOfTheDelayWithAFloor) {
  EXPECT_EQ(tick_for(200ms), 50ms);
  EXPECT_EQ(tick_for(2000ms), 500ms);
  EXPECT_EQ(tick_for(0ms), 5ms);
  EXPECT_EQ(tick_for(3ms), 5ms);
}

// ---------------------------------------------------------------------------
// Real watches on a temporary folder.

// Collects what a watch delivers, for a test thread to wait on.
class Sink {
 public:
  // The returned callable keeps a bare pointer to this sink, so the sink must outlive the watch.
  // Tests declare the sink first, which makes it the last to be destroyed. It is called on a
  // thread of the watch, hence the lock.
  Deliver deliver() {
    return [this](json message) {
      std::lock_guard guard(lock_);
      messages_.push_back(std::move(message));
      changed_.notify_all();
    };
  }
  // Waits until some message satisfies `test`. The ceiling only keeps a
  // missing event from hanging the run.
  bool wait_for(const std::function<bool(const json&)>& test) {
    // The whole history is searched before sleeping and again after each wake, so a message that
    // arrived before the call counts as well and waits may be made in any order. `test` runs with
    // the lock held and must not call back into the sink.
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, 60s, [&] { return std::any_of(messages_.begin(), messages_.end(), test); });
  }
  std::vector<json> messages() {
    // Returns a copy, so the caller can iterate over it while the watch goes on delivering.
    std::lock_guard guard(lock_);
    return messages_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<json> messages_;
};

// Matches only messages that name exactly this one path, in this spelling.
std::function<bool(const json&)> is(const EventKind& kind, const std::string& path) {
  return [type = kind.to_json(), path](const json& m) { return m["type"] == type && m["paths"] == json::array({path}); };
}

void write_text(const std::string& path, const std::string& text) {
  // An existing file is truncated in place and keeps its inode, so an inotify watch on it stays
  // attached. Closing the descriptor causes the close-after-write report that many tests wait for
  // as the end of a write. A failed ASSERT leaves only this helper; the calling test runs on.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

class WatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name back into the buffer, so this has to be a modifiable array.
    char pattern[] = "/tmp/corvel-watch-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    const std::string command = "rm -rf '" + dir + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  // Returns null after recording a failure, so a test that uses the watch itself must check the
  // pointer first.
  std::shared_ptr<Watch> start(const std::vector<std::string>& paths, WatchOptions options) {
    Result<std::shared_ptr<Watch>> watch = Watch::start(paths, options, sink.deliver());
    EXPECT_TRUE(watch.ok()) << (watch.ok() ? "" : watch.error());
    return watch.ok() ? watch.value() : nullptr;
  }

  std::string dir;
  // A member of the fixture, so it is still alive when a watch held by a test body is destroyed.
  Sink sink;
};

TEST_F(WatchTest, WritesAreReportedUnderThePathExactlyAsGiven) {
  ASSERT_EQ(::mkdir((dir + "/real").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("real", (dir + "/link").c_str()), 0);
  const std::string file = dir + "/real/board.md";
  write_text(file, "# Board\n");
  // A dot segment, a symbolic link and a doubled slash all lead to the same file. The writes go
  // through the plain name, so a report under the given spelling shows that the watch kept it.
  for (const std::string& spelled : {dir + "/real/./board.md", dir + "/link/board.md", dir + "//real/board.md"}) {
    // A sink for each spelling, so that messages from an earlier round cannot satisfy the waits of
    // this one.
    Sink own;
    Result<std::shared_ptr<Watch>> watch = Watch::start({spelled}, {false, 40}, own.deliver());
    ASSERT_TRUE(watch.ok()) << watch.error();
    for (int i = 0; i < 10; ++i) write_text(file, "## List " + std::to_string(i) + "\n");
    EXPECT_TRUE(own.wait_for(is(kData, spelled))) << spelled;
    EXPECT_TRUE(own.wait_for(is(kCloseWrite, spelled))) << spelled;
    for (const json& message : own.messages()) EXPECT_EQ(message["paths"], json::array({spelled})) << message.dump();
  }
}

TEST_F(WatchTest, WithoutADelayEveryEventGoesOutAtOnceInOrder) {
  const std::string file = dir + "/b.md";
  write_text(file, "x");
  std::shared_ptr<Watch> watch = start({file}, {});
  write_text(file, "y");
  ASSERT_TRUE(sink.wait_for(is(kCloseWrite, file)));
  std::vector<json> messages = sink.messages();
  // Gives the index of the first match, or the list's size if there is none. The strict
  // comparisons below therefore also fail when the opening or the content change is missing
  // altogether.
  auto position = [&](const EventKind& kind) {
    return std::find_if(messages.begin(), messages.end(), is(kind, file)) - messages.begin();
  };
  EXPECT_LT(position(kOpen), position(kData));
  EXPECT_LT(position(kData), position(kCloseWrite));
}

TEST_F(WatchTest, ARecursiveWatchFollowsNewFoldersAPlainOneDoesNot) {
  for (bool recursive : {true, false}) {
    const std::string root = dir + (recursive ? "/deep" : "/flat");
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    Sink own;
    // Given with a trailing separator: events must not double it.
    Result<std::shared_ptr<Watch>> watch = Watch::start({root + "/"}, {recursive, std::nullopt}, own.deliver());
    ASSERT_TRUE(watch.ok()) << watch.error();
    ASSERT_EQ(::mkdir((root + "/sub").c_str(), 0755), 0);
    // Inotify does not descend into subfolders by itself, so a recursive watch has to add the new
    // folder. The file is written only after the folder has been reported.
    ASSERT_TRUE(own.wait_for(is(kCreateFolder, root + "/sub")));
    write_text(root + "/sub/x.md", "x");
    // The kernel keeps one instance's reports in order: once the marker is
    // in, anything about sub/x.md would be too.
    write_text(root + "/marker.md", "m");
    ASSERT_TRUE(own.wait_for(is(kCreateFile, root + "/marker.md")));
    std::vector<json> messages = own.messages();
    const bool inside = std::any_of(messages.begin(), messages.end(), is(kCreateFile, root + "/sub/x.md"));
    EXPECT_EQ(inside, recursive) << (recursive ? "recursive" : "plain");
  }
}

TEST_F(WatchTest, AFileReplacedByRenameIsReportedRemovedAndThenForgotten) {
  const std::string file = dir + "/board.md";
  const std::string marker = dir + "/marker.md";
  write_text(file, "old");
  write_text(marker, "m");
  std::shared_ptr<Watch> watch = start({file, marker}, {});
  write_text(dir + "/.board.md.tmp", "new");
  // The watched inode loses its name here and a different inode takes over the path. Inotify
  // follows inodes, so the old one is reported as removed.
  ASSERT_EQ(::rename((dir + "/.board.md.tmp").c_str(), file.c_str()), 0);
  ASSERT_TRUE(sink.wait_for(is(kRemoveFile, file)));
  write_text(file, "newer");
  // Written after the new board file, so once its closing is reported, any report about that file
  // would already be in the list.
  write_text(marker, "m2");
  ASSERT_TRUE(sink.wait_for(is(kCloseWrite, marker)));
  std::vector<json> messages = sink.messages();
  auto removal = std::find_if(messages.begin(), messages.end(), is(kRemoveFile, file));
  // Reports before the removal are allowed, since losing a link also changes the old file's
  // attributes. The wait above guarantees that the removal was found, so stepping past it is
  // valid.
  EXPECT_TRUE(std::none_of(std::next(removal), messages.end(),
                           [&](const json& m) { return m["paths"] == json::array({file}); }));
}

TEST_F(WatchTest, NothingIsDeliveredOnceTheWatchIsGone) {
  const std::string file = dir + "/b.md";
  write_text(file, "x");
  // The test keeps its own share of the flag so that it can still read it after the watch is gone.
  auto open = std::make_shared<std::atomic<bool>>(true);
  Result<std::shared_ptr<Watch>> watch = Watch::start({file}, {false, 40}, sink.deliver(), open);
  ASSERT_TRUE(watch.ok()) << watch.error();
  write_text(file, "first");
  ASSERT_TRUE(sink.wait_for(is(kData, file)));
  // These are still held by the debouncer when the watch ends.
  for (int i = 0; i < 5; ++i) write_text(file, "held " + std::to_string(i));
  // Empties the pointer inside the result, which ends the watch. The count is taken only
  // afterwards, so deliveries made while it was ending are not held against it.
  watch.value().reset();
  EXPECT_FALSE(open->load());
  const std::size_t delivered = sink.messages().size();
  write_text(file, "after");
  // Several delays' worth, in case a thread outlived the watch.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(sink.messages().size(), delivered);
}

// The threads of this process, by id.
std::set<std::string> own_threads() {
  std::set<std::string> ids;
  GDir* dir = g_dir_open("/proc/self/task", 0, nullptr);
  // An unreadable listing gives an empty set, which the thread count in the idle test then reports
  // as a failure.
  if (dir == nullptr) return ids;
  while (const char* name = g_dir_read_name(dir)) ids.insert(name);
  g_dir_close(dir);
  return ids;
}

// How often the threads named have been switched out so far: a thread that
// sleeps on a timer or a condition adds one each time it wakes.
long context_switches(const std::set<std::string>& threads) {
  long total = 0;
  for (const std::string& id : threads) {
    g_autofree char* status = nullptr;
    // A thread that has ended no longer has a status file and is skipped.
    if (!g_file_get_contents(("/proc/self/task/" + id + "/status").c_str(), &status, nullptr, nullptr)) continue;
    // The first key is also the tail of the second. strstr still finds the right line, because the
    // kernel prints the voluntary count before the nonvoluntary one.
    for (const char* key : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
      const char* line = std::strstr(status, key);
      if (line != nullptr) total += std::strtol(line + std::strlen(key), nullptr, 10);
    }
  }
  return total;
}

// A board that nobody touches must cost nothing: the watch's threads sleep
// until the kernel reports something, and still wake for it.
TEST_F(WatchTest, AnIdleWatchSleepsUntilAFileChanges) {
  const std::string file = dir + "/b.md";
  write_text(file, "x");
  // Threads already running are noted first, so that only those started by the watch are measured.
  const std::set<std::string> before = own_threads();
  std::shared_ptr<Watch> watch = start({file}, {false, 200});
  ASSERT_NE(watch, nullptr);
  std::set<std::string> threads;
  for (const std::string& id : own_threads()) {
    if (!before.contains(id)) threads.insert(id);
  }
  ASSERT_EQ(threads.size(), 2u) << "the reader and the debouncer";
  // Lets the new threads finish starting up, so their first switches do not count against the idle
  // second.
  std::this_thread::sleep_for(100ms);
  const long settled = context_switches(threads);
  // Twenty ticks of the debouncer's 50 ms would pass meanwhile.
  std::this_thread::sleep_for(1s);
  // Waking on every tick would add about twenty switches in this second; one is allowed for
  // chance.
  EXPECT_LE(context_switches(threads) - settled, 1);
  write_text(file, "changed");
  EXPECT_TRUE(sink.wait_for(is(kData, file)));
  EXPECT_TRUE(sink.wait_for(is(kCloseWrite, file)));
}

TEST_F(WatchTest, PathsThatCannotBeWatched) {
  write_text(dir + "/a.md", "x");
  struct Case {
    std::vector<std::string> paths;
    std::string error;
  };
  // The text names only the path that failed, even when a good one stands before it. In the last
  // row a.md is a file, so looking below it gives the system's "not a directory" error instead of
  // the message for a missing path.
  const std::vector<Case> cases = {
      {{dir + "/missing.md"}, "No path was found. about [\"" + dir + "/missing.md\"]"},
      {{dir + "/a.md", dir + "/gone/b.md"}, "No path was found. about [\"" + dir + "/gone/b.md\"]"},
      {{dir + "/a.md/b.md"}, "Not a directory (os error 20) about [\"" + dir + "/a.md/b.md\"]"},
  };
  for (const Case& c : cases) {
    Result<std::shared_ptr<Watch>> watch = Watch::start(c.paths, {false, 200}, sink.deliver());
    ASSERT_FALSE(watch.ok());
    EXPECT_EQ(watch.error(), c.error);
  }
}

// A message posted while the watch was open but run after it was closed
// must not go out: the check belongs on the main thread, not at posting.
TEST(WatchDelivery, MainThreadHopDropsMessagesOfAClosedWatch) {
  std::vector<json> sent;
  Channel channel(9, [&sent](std::uint64_t, const json& message) { sent.push_back(message); });
  auto open = std::make_shared<std::atomic<bool>>(true);
  Deliver deliver = deliver_on_main_thread(channel, open);
  // Runs whatever is ready on the default context and returns as soon as nothing is, without
  // blocking.
  auto drain = [] {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  };

  GMainContext* context = g_main_context_default();
  // Iterating a context requires owning it, so this thread takes it for the whole test and plays
  // the main thread.
  ASSERT_TRUE(g_main_context_acquire(context));
  std::thread([&] { deliver(json("before")); }).join();
  drain();
  std::thread([&] { deliver(json("late")); }).join();
  // The second message is already queued but has not run. Closing the flag in between is exactly
  // the order that a check at posting time would miss.
  open->store(false);
  drain();
  g_main_context_release(context);

  EXPECT_EQ(sent, (std::vector<json>{json{{"message", "before"}, {"index", 0}}}));
}

// ---------------------------------------------------------------------------
// The command as the bridge calls it.

struct Reply {
  int status;
  json body;
  json refusal;
};

// The name is judged and watched through one descriptor: a link swapped
// right after the judgement (here, by the judgement itself) changes nothing
// of what is watched.
TEST_F(WatchTest, WhatIsJudgedIsWhatIsWatchedWhateverTheNameReachesAfterwards) {
  ASSERT_EQ(::mkdir((dir + "/inside").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir + "/outside").c_str(), 0755), 0);
  const std::string board = dir + "/inside/board.md";
  const std::string secret = dir + "/outside/secret.md";
  const std::string link = dir + "/inside/link.md";
  write_text(board, "# Board\n");
  write_text(secret, "secret\n");
  // The judge receives resolved paths, so the expected root has to be resolved as well in case the
  // temporary folder is reached through a link. realpath allocates the result, which is released
  // with free.
  char* real_dir = ::realpath(dir.c_str(), nullptr);
  ASSERT_NE(real_dir, nullptr);
  const std::string real_root = real_dir;
  std::free(real_dir);
  // symlink fails if the name exists, so any old link is removed first; on the first call there is
  // none and the failed unlink is ignored.
  auto point_link_at = [&](const std::string& target) {
    ::unlink(link.c_str());
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  };
  auto inside_only = [&](const std::string& real) { return real.starts_with(real_root + "/inside/"); };

  // Judged on the board; the link then turns to the file outside.
  point_link_at(board);
  std::vector<std::string> judged;
  Result<std::shared_ptr<Watch>> watch =
      Watch::start({link}, {}, sink.deliver(), {}, [&](const std::string& real, const std::string& given) {
        judged.push_back(real);
        EXPECT_EQ(given, link);
        // Turns the link while the judgement is still running, so a second lookup of the name
        // afterwards would reach the other file.
        point_link_at(secret);
        return inside_only(real);
      });
  ASSERT_TRUE(watch.ok()) << watch.error();
  EXPECT_EQ(judged, std::vector<std::string>{real_root + "/inside/board.md"});
  write_text(secret, "changed outside\n");
  // Without a delay every event goes out at once; give them a while.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(sink.messages().empty()) << sink.messages().front().dump();
  write_text(board, "## Changed inside\n");
  // The link points outside by now, yet the change to the board arrives, and under the link's name
  // as it was given.
  ASSERT_TRUE(sink.wait_for(is(kCloseWrite, link)));
  watch.value().reset();

  // Reaching the outside file when opened: refused, nothing watched.
  point_link_at(secret);
  judged.clear();
  Sink refused;
  Result<std::shared_ptr<Watch>> outside =
      Watch::start({link}, {}, refused.deliver(), {}, [&](const std::string& real, const std::string&) {
        judged.push_back(real);
        return inside_only(real);
      });
  ASSERT_FALSE(outside.ok());
  // The refusal shows the name as passed in, whereas the judge was handed the resolved path.
  EXPECT_EQ(outside.error(), "forbidden path: " + link);
  EXPECT_EQ(judged, std::vector<std::string>{real_root + "/outside/secret.md"});
}

class WatchCommandTest : public WatchTest {
 protected:
  Reply run(json arguments) {
    Invocation call;
    call.command = "plugin:fs|watch";
    call.short_name = "watch";
    call.window = "main";
    call.args = std::move(arguments);
    call.scope.allow = {"**/*.md"};
    // Only this one argument names a channel, and what is sent to it is discarded, since these
    // tests look at the reply alone.
    call.channel = [](std::string_view argument) -> std::optional<Channel> {
      if (argument != "__CHANNEL__:3") return std::nullopt;
      return Channel(3, [](std::uint64_t, const json&) {});
    };
    // The responder captures the promise by reference, which holds because this function does not
    // return before the answer is in. The command must answer exactly once: without an answer
    // `get` blocks, and a second one would throw.
    std::promise<Reply> answered;
    std::future<Reply> answer = answered.get_future();
    call.responder = Responder([&answered](Answer given) {
      answered.set_value({given.status, json::parse(given.body), given.refusal});
    });
    watch_command(std::move(call), host, runtime);
    return answer.get();
  }

  testing::FakeHost host;
  std::shared_ptr<RuntimeAllowList> runtime = std::make_shared<RuntimeAllowList>();
};

TEST_F(WatchCommandTest, RefusalsComeBeforeAnythingIsWatched) {
  write_text(dir + "/notes.txt", "x");
  // Reachable through "..": only the ".." rule stands in the way.
  ASSERT_EQ(::mkdir((dir + "/sub").c_str(), 0700), 0);
  write_text(dir + "/a.md", "x");
  const std::string unsafe =
      "invalid args `paths` for command `watch`: Unsafe PathBuf: cannot traverse directory, rewrite the path "
      "without the use of `../`";
  const json options = {{"recursive", false}, {"delayMs", 200}};
  // Only a path out of the scope is a refusal the page could act on: coded.
  const json forbidden = {{"code", "forbidden-path"}, {"data", {{"path", dir + "/notes.txt"}}}};
  struct Case {
    json arguments;
    std::string error;
    json refusal;
  };
  // Rows that leave out the third field expect a null refusal, so only the path outside the scope
  // may carry a code. The third row passes a plain string to show that the ".." rule also covers a
  // single path.
  const Case cases[] = {
      {{{"paths", json::array({dir + "/../x.md"})}, {"options", options}, {"onEvent", "__CHANNEL__:3"}}, unsafe},
      {{{"paths", json::array({dir + "/sub/../a.md"})}, {"options", options}, {"onEvent", "__CHANNEL__:3"}}, unsafe},
      {{{"paths", dir + "/sub/../a.md"}, {"options", options}, {"onEvent", "__CHANNEL__:3"}}, unsafe},
      {{{"paths", json::array({dir + "/notes.txt"})}, {"options", options}, {"onEvent", "__CHANNEL__:3"}},
       "forbidden path: " + dir + "/notes.txt", forbidden},
      {{{"paths", json::array({dir + "/missing.md"})}, {"options", options}, {"onEvent", "__CHANNEL__:3"}},
       "No path was found. about [\"" + dir + "/missing.md\"]"},
      {{{"paths", json::array({dir + "/a.md"})}, {"options", {{"delayMs", -1}}}, {"onEvent", "__CHANNEL__:3"}},
       "invalid args `options` for command `watch`: invalid value: integer `-1`, expected u64"},
      {{{"paths", json::array({dir + "/a.md"})}, {"options", options}},
       "invalid args `onEvent` for command `watch`: command watch missing required key onEvent"},
  };
  for (const Case& c : cases) {
    Reply answer = run(c.arguments);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, c.error) << c.arguments.dump();
    EXPECT_EQ(answer.refusal, c.refusal) << c.arguments.dump();
  }
  // Checked after all the rows, so a refused call that had still registered a watch would show up
  // here.
  EXPECT_TRUE(host.resources.empty());
}

TEST_F(WatchCommandTest, AWatchIsAResourceOfTheCallingWindow) {
  write_text(dir + "/a.md", "x");
  // A single path is taken as a list of one.
  Reply answer = run({{"paths", dir + "/a.md"}, {"options", {{"delayMs", 200}}}, {"onEvent", "__CHANNEL__:3"}});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, 1);
  ASSERT_EQ(host.resources.size(), 1u);
  // The host stores resources of any type, so the cast confirms that the one registered is really
  // a watch.
  EXPECT_NE(dynamic_cast<Watch*>(host.resources[0].get()), nullptr);
}

}  // namespace
}  // namespace corvel::fs
