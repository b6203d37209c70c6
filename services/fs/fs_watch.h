// File watches for the page: inotify events on the paths it names, held by a
// debouncer that collapses repeats, sent over the page's message channel.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "file_scope.h"
#include "resource.h"
#include "text.h"
#include "unique_fd.h"
#include "ipc.h"
#include "result.h"

namespace corvel {
class ServiceHost;
}

namespace corvel::fs {

// The words an event kind is made of; `None` where a kind has no such part.
enum class Detail : std::uint8_t {
  None,
  Any,
  Open,
  Close,
  Write,
  Other,
  File,
  Folder,
  Data,
  Metadata,
  Rename,
  To,
  From,
};

// What happened, in the page's vocabulary: a family, the inner "kind" and,
// where the family has one, the "mode". Two kinds are the same only when all
// three parts are.
struct EventKind {
  enum class Family : std::uint8_t { Any, Access, Create, Modify, Remove, Other };

  Family family = Family::Any;
  Detail kind = Detail::None;
  Detail mode = Detail::None;

  static constexpr EventKind any() { return {Family::Any}; }
  static constexpr EventKind other() { return {Family::Other}; }
  static constexpr EventKind access(Detail k, Detail m = Detail::None) { return {Family::Access, k, m}; }
  static constexpr EventKind create(Detail k) { return {Family::Create, k}; }
  static constexpr EventKind modify(Detail k, Detail m = Detail::None) { return {Family::Modify, k, m}; }
  static constexpr EventKind remove(Detail k) { return {Family::Remove, k}; }

  bool is_rename() const { return family == Family::Modify && kind == Detail::Rename; }
  bool operator==(const EventKind&) const = default;

  // "any", "other", or {"<family>": {"kind": ..., "mode": ...}}.
  json to_json() const;
};

struct EventAttrs {
  std::optional<std::uint64_t> tracker;  // pairs the two halves of a rename
  std::optional<std::string> flag;       // "Rescan" when events were lost
  bool operator==(const EventAttrs&) const = default;
};

struct Event {
  EventKind kind;
  std::vector<std::string> paths;
  EventAttrs attrs;

  // Events were lost (the kernel's queue overflowed): look again.
  static Event rescan();
  bool is_rescan() const { return kind == EventKind::other() && attrs.flag == "Rescan"; }

  // {"type": ..., "paths": [...], "attrs": {...}}, the message the page gets.
  json to_json() const;
};

// The kinds one inotify report stands for, in a fixed order. `self_entry`
// (File, Folder or Other) is what a deleted watched path was.
std::vector<EventKind> kinds_for_mask(std::uint32_t mask, Detail self_entry = Detail::Other);


// Holds raw events for a delay, then gives them out collapsed. It has no
// thread and no clock of its own: the watch feeds it and asks it for what is
// due, so a test can drive it with invented times.
class Debouncer {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Clock = std::function<TimePoint()>;
  using Exists = std::function<bool(const std::string&)>;

  // `clock` stamps each event as it arrives; `exists` decides which half an
  // undirected rename is.
  Debouncer(std::chrono::milliseconds delay, Clock clock, Exists exists = {});

  void add(Event event);

  // Everything at least one delay old, oldest first, at most one event of
  // each kind per path.
  std::vector<Event> take_due(TimePoint now);

  // Whether anything waits to be given out (sooner or later).
  bool holds_events() const { return !queues_.empty() || rescan_.has_value(); }

  std::chrono::milliseconds delay() const { return delay_; }

 private:
  struct Queued {
    Event event;
    TimePoint time;
  };

  void queue(Queued queued);
  void queue_removal(Queued queued);

  std::chrono::milliseconds delay_;
  Clock clock_;
  Exists exists_;
  std::map<std::string, std::deque<Queued>> queues_;
  std::optional<Event> rename_from_;  // the half still waiting for its other half
  std::optional<Queued> rescan_;
};

// The debouncer's tick for a delay: a quarter of it, but never below a floor,
// so that a tiny delay does not turn the loop into a spin.
std::chrono::milliseconds tick_for(std::chrono::milliseconds delay);

struct WatchOptions {
  bool recursive = false;
  std::optional<std::uint64_t> delay_ms;  // absent: every event at once
};

// Where a watch's messages go. Called on the watch's own threads, one
// message at a time, in sending order.
using Deliver = std::function<void(json message)>;

// The shell's delivery: each message hops to the main thread and goes out on
// the channel there, only while `open` is still set. Closing a watch also
// runs on the main thread and clears the flag, and the bridge sends channel
// messages synchronously on that thread, so nothing can reach the page after
// the close has been handled.
Deliver deliver_on_main_thread(Channel channel, std::shared_ptr<const std::atomic<bool>> open);

// One watch: an inotify instance, a thread that reads it and, when a delay
// was asked for, a thread that runs the debouncer. Ending the watch (its
// destruction) stops and joins both before the inotify instance goes.
class Watch final : public Resource {
 public:
  // Whether a path may be watched: `real` is the file or folder the path
  // reached when it was opened, `given` the path as named.
  using Allowed = std::function<bool(const std::string& real, const std::string& given)>;

  // Watches every path, as given (events name them the same way). The first
  // path that cannot be watched is the error; nothing stays watched then.
  // `open`, when given, is cleared first thing when the watch ends. Each
  // path is opened first; `allowed` judges what was opened, and the kernel
  // watches that same file through its descriptor, whatever the name
  // reaches by then.
  static Result<std::shared_ptr<Watch>> start(const std::vector<std::string>& paths, const WatchOptions& options,
                                              Deliver deliver, std::shared_ptr<std::atomic<bool>> open = {},
                                              Allowed allowed = {});
  ~Watch() override;
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

 private:
  // One name under which an inotify watch descriptor is known. One file can
  // be watched under several names (two spellings of one path).
  struct Watched {
    std::string path;
    Detail entry = Detail::Other;  // File, Folder or Other (unknown)
    bool named = false;            // one of the paths the page gave
    bool recursive = false;        // new folders below it get watched too
  };

  Watch(const WatchOptions& options, Deliver deliver, std::shared_ptr<std::atomic<bool>> open, Allowed allowed);

  Result<void> add_named(const std::string& path);
  // Watches a folder found below a recursive one, and everything below it.
  // Only running out of watches counts as a failure; entries that vanish
  // or cannot be read are left out.
  Result<void> add_below(const std::string& path);
  void forget_below(const std::string& path);
  void read_loop();
  void debounce_loop();
  void handle(int wd, std::uint32_t mask, std::uint32_t cookie, const std::string& name);
  void emit(Event event);

  WatchOptions options_;
  Deliver deliver_;
  std::shared_ptr<std::atomic<bool>> open_;
  Allowed allowed_;

  UniqueFd inotify_;
  UniqueFd wake_;  // an eventfd that ends the reader's poll
  std::map<int, std::vector<Watched>> watches_;  // the reader's, once it runs

  std::atomic<bool> stop_{false};
  std::mutex lock_;  // the debouncer, and the debouncer thread's sleep
  std::condition_variable wake_debouncer_;  // an event queued, or the end
  std::optional<Debouncer> debouncer_;
  std::chrono::milliseconds tick_{0};

  std::thread reader_;
  std::thread debounce_thread_;
};

// The "watch" command of the file service: arguments `paths`, `options`
// ({recursive, delayMs}) and `onEvent` (a channel); answers the resource id.
void watch_command(Invocation&& call, ServiceHost& host, std::shared_ptr<const RuntimeAllowList> runtime);

}  // namespace corvel::fs
