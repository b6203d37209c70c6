#include "fs_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "file_scope.h"
#include "main_thread.h"
#include "paths.h"
#include "service_host.h"
#include "worker_pool.h"

namespace corvel::fs {
namespace {

using std::chrono::milliseconds;

// What every watched path reports about its entries (or itself, for a file).
constexpr std::uint32_t kEntryEvents =
    IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_OPEN | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE;
// Only the paths the page named also report their own end.
constexpr std::uint32_t kSelfEvents = IN_DELETE_SELF | IN_MOVE_SELF;

// A tick below this would make an idle watch wake up hundreds of times a
// second for nothing; the page's 200 ms delay gets its 50 ms tick unchanged.
constexpr milliseconds kMinimumTick{5};

// Longer delays are held as this (about 31 years), which keeps every time
// computation inside the clock's range.
constexpr std::uint64_t kLongestDelayMs = 1'000'000'000'000;

const char* name_of(Detail detail) {
  switch (detail) {
    case Detail::None: return "";
    case Detail::Any: return "any";
    case Detail::Open: return "open";
    case Detail::Close: return "close";
    case Detail::Write: return "write";
    case Detail::Other: return "other";
    case Detail::File: return "file";
    case Detail::Folder: return "folder";
    case Detail::Data: return "data";
    case Detail::Metadata: return "metadata";
    case Detail::Rename: return "rename";
    case Detail::To: return "to";
    case Detail::From: return "from";
  }
  return "";
}

const char* name_of(EventKind::Family family) {
  switch (family) {
    case EventKind::Family::Any: return "any";
    case EventKind::Family::Access: return "access";
    case EventKind::Family::Create: return "create";
    case EventKind::Family::Modify: return "modify";
    case EventKind::Family::Remove: return "remove";
    case EventKind::Family::Other: return "other";
  }
  return "";
}

const std::string& path_of(const Event& event) {
  static const std::string none;
  return event.paths.empty() ? none : event.paths.front();
}

bool below(const std::string& path, const std::string& folder) {
  if (folder.empty()) return false;
  if (folder.ends_with('/')) return path.size() > folder.size() && path.starts_with(folder);
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

// Where a link points, as the kernel spells it.
std::optional<std::string> read_link(const std::string& link) {
  std::string target(PATH_MAX, '\0');
  for (;;) {
    const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
    if (length < 0) return std::nullopt;
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

bool entry_exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

std::string watch_error(int err, const std::vector<std::string>& paths) {
  const std::string about = " about " + debug_list(paths);
  if (err == ENOENT) return "No path was found." + about;
  if (err == ENOSPC) return "OS file watch limit reached." + about;
  return os_error_text(err) + about;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The folders directly inside `path`, symbolic links left out (a link to
// a folder above would make the walk endless).
std::vector<std::string> subfolders(const std::string& path) {
  std::vector<std::string> found;
  std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
  if (!dir) return found;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string child = join_path(path, name);
    bool folder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info {};
      folder = ::lstat(child.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }
    if (folder) found.push_back(child);
  }
  return found;
}

}  // namespace

// ---------------------------------------------------------------------------
// Events

json EventKind::to_json() const {
  if (family == Family::Any) return "any";
  if (family == Family::Other) return "other";
  json inner = json::object();
  inner["kind"] = name_of(kind);
  if (mode != Detail::None) inner["mode"] = name_of(mode);
  json outer = json::object();
  outer[name_of(family)] = std::move(inner);
  return outer;
}

Event Event::rescan() {
  Event event{EventKind::other(), {}, {}};
  event.attrs.flag = "Rescan";
  return event;
}

json Event::to_json() const {
  json attributes = json::object();
  if (attrs.tracker) attributes["tracker"] = *attrs.tracker;
  if (attrs.flag) attributes["flag"] = *attrs.flag;
  json message = json::object();
  message["type"] = kind.to_json();
  message["paths"] = paths;
  message["attrs"] = std::move(attributes);
  return message;
}

std::vector<EventKind> kinds_for_mask(std::uint32_t mask, Detail self_entry) {
  const Detail entry = (mask & IN_ISDIR) != 0 ? Detail::Folder : Detail::File;
  std::vector<EventKind> kinds;
  if (mask & IN_Q_OVERFLOW) kinds.push_back(EventKind::other());
  if (mask & IN_MODIFY) kinds.push_back(EventKind::modify(Detail::Data, Detail::Any));
  if (mask & IN_ATTRIB) kinds.push_back(EventKind::modify(Detail::Metadata, Detail::Any));
  if (mask & IN_OPEN) kinds.push_back(EventKind::access(Detail::Open, Detail::Any));
  if (mask & IN_CLOSE_WRITE) kinds.push_back(EventKind::access(Detail::Close, Detail::Write));
  if (mask & IN_CREATE) kinds.push_back(EventKind::create(entry));
  if (mask & IN_DELETE) kinds.push_back(EventKind::remove(entry));
  if (mask & IN_MOVED_FROM) kinds.push_back(EventKind::modify(Detail::Rename, Detail::From));
  if (mask & IN_MOVED_TO) kinds.push_back(EventKind::modify(Detail::Rename, Detail::To));
  if (mask & IN_MOVE_SELF) kinds.push_back(EventKind::modify(Detail::Rename, Detail::From));
  if (mask & IN_DELETE_SELF) kinds.push_back(EventKind::remove(self_entry));
  return kinds;
}

// ---------------------------------------------------------------------------
// Debouncer

Debouncer::Debouncer(milliseconds delay, Clock clock, Exists exists)
    : delay_(delay), clock_(std::move(clock)), exists_(exists ? std::move(exists) : Exists(entry_exists)) {}

void Debouncer::add(Event event) {
  Queued queued{std::move(event), clock_()};
  const EventKind kind = queued.event.kind;

  if (queued.event.is_rescan()) {
    // The first one stays: a stream of overflows must not postpone the rescan.
    if (!rescan_) rescan_ = std::move(queued);
    return;
  }
  switch (kind.family) {
    case EventKind::Family::Create: return queue(std::move(queued));
    case EventKind::Family::Remove: return queue_removal(std::move(queued));
    case EventKind::Family::Other: return;
    default: break;
  }
  if (!kind.is_rename()) return queue(std::move(queued));

  Detail mode = kind.mode;
  if (mode == Detail::Any) {
    // An undirected half: the name that exists now is where the entry went.
    mode = exists_(path_of(queued.event)) ? Detail::To : Detail::From;
    queued.event.kind.mode = mode;
  }
  if (mode == Detail::From) {
    rename_from_ = queued.event;
    queue(std::move(queued));
  } else if (mode == Detail::To) {
    if (rename_from_ && queued.event.attrs.tracker && rename_from_->attrs.tracker == queued.event.attrs.tracker) {
      rename_from_.reset();
    }
    queue(std::move(queued));
  }
  // "both" and "other" say nothing the two halves do not.
}

void Debouncer::queue(Queued queued) {
  std::deque<Queued>& list = queues_[path_of(queued.event)];
  if (!list.empty() && list.front().event.kind.family == EventKind::Family::Create) {
    // The page learns of the new entry anyway; its first writes add nothing.
    const EventKind& kind = queued.event.kind;
    if (kind.family == EventKind::Family::Create) return;
    if (kind.family == EventKind::Family::Modify && (kind.kind == Detail::Data || kind.kind == Detail::Metadata)) return;
  }
  list.push_back(std::move(queued));
}

void Debouncer::queue_removal(Queued queued) {
  const std::string path = path_of(queued.event);
  std::erase_if(queues_, [&](const auto& entry) { return below(entry.first, path); });
  auto it = queues_.find(path);
  if (it != queues_.end() && !it->second.empty() &&
      it->second.front().event.kind.family == EventKind::Family::Create) {
    // Created and removed within the delay: nothing happened, as far as anyone can tell.
    queues_.erase(it);
    return;
  }
  std::deque<Queued>& list = queues_[path];
  list.clear();
  list.push_back(std::move(queued));
}

std::vector<Event> Debouncer::take_due(TimePoint now) {
  const auto due = [&](const Queued& queued) { return now - queued.time >= delay_; };

  std::vector<std::vector<Queued>> lists;
  if (rescan_ && due(*rescan_)) {
    lists.emplace_back();
    lists.back().push_back(std::move(*rescan_));
    rescan_.reset();
  }
  for (auto it = queues_.begin(); it != queues_.end();) {
    std::deque<Queued>& queue = it->second;
    std::vector<Queued> taken;
    while (!queue.empty() && due(queue.front())) {
      Queued next = std::move(queue.front());
      queue.pop_front();
      // At most one of each kind per path: the latest stands, in its place.
      auto same = std::find_if(taken.begin(), taken.end(),
                               [&](const Queued& earlier) { return earlier.event.kind == next.event.kind; });
      if (same != taken.end()) taken.erase(same);
      taken.push_back(std::move(next));
    }
    if (!taken.empty()) lists.push_back(std::move(taken));
    it = queue.empty() ? queues_.erase(it) : std::next(it);
  }

  // Each list is in time order; the oldest next event goes first.
  std::vector<Event> batch;
  std::vector<std::size_t> next(lists.size(), 0);
  for (;;) {
    std::size_t oldest = lists.size();
    for (std::size_t i = 0; i < lists.size(); ++i) {
      if (next[i] == lists[i].size()) continue;
      if (oldest == lists.size() || lists[i][next[i]].time < lists[oldest][next[oldest]].time) oldest = i;
    }
    if (oldest == lists.size()) break;
    batch.push_back(std::move(lists[oldest][next[oldest]++].event));
  }
  return batch;
}

milliseconds tick_for(milliseconds delay) { return std::max(delay / 4, kMinimumTick); }

// ---------------------------------------------------------------------------
// Delivery

Deliver deliver_on_main_thread(Channel channel, std::shared_ptr<const std::atomic<bool>> open) {
  return [channel = std::move(channel), open = std::move(open)](json message) {
    main_thread::post([channel, open, message = std::move(message)] {
      if (open->load()) channel.send(message);
    });
  };
}

// ---------------------------------------------------------------------------
// Watch

Watch::Watch(const WatchOptions& options, Deliver deliver, std::shared_ptr<std::atomic<bool>> open, Allowed allowed)
    : options_(options), deliver_(std::move(deliver)), open_(std::move(open)), allowed_(std::move(allowed)) {}

Result<std::shared_ptr<Watch>> Watch::start(const std::vector<std::string>& paths, const WatchOptions& options,
                                            Deliver deliver, std::shared_ptr<std::atomic<bool>> open,
                                            Allowed allowed) {
  std::shared_ptr<Watch> watch(new Watch(options, std::move(deliver), std::move(open), std::move(allowed)));
  if (options.delay_ms) {
    const milliseconds delay(std::min(*options.delay_ms, kLongestDelayMs));
    watch->debouncer_.emplace(delay, [] { return std::chrono::steady_clock::now(); });
    watch->tick_ = tick_for(delay);
  }

  watch->inotify_ = UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!watch->inotify_.valid()) return Error{watch_error(errno, paths)};
  watch->wake_ = UniqueFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!watch->wake_.valid()) return Error{watch_error(errno, paths)};

  for (const std::string& path : paths) {
    Result<void> added = watch->add_named(path);
    if (!added) return added.failure();
  }

  // The threads start once every path is watched; what happened meanwhile
  // waits in the kernel's queue.
  try {
    watch->reader_ = std::thread(&Watch::read_loop, watch.get());
    if (watch->debouncer_) watch->debounce_thread_ = std::thread(&Watch::debounce_loop, watch.get());
  } catch (const std::system_error& error) {
    return Error{os_error_text(error.code().value()) + " about " + debug_list(paths)};
  }
  return watch;
}

Watch::~Watch() {
  if (open_) open_->store(false);
  {
    std::lock_guard guard(lock_);
    stop_ = true;
  }
  wake_debouncer_.notify_all();
  if (wake_.valid()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(wake_.get(), &one, sizeof one);
  }
  if (reader_.joinable()) reader_.join();
  if (debounce_thread_.joinable()) debounce_thread_.join();
  for (const auto& entry : watches_) ::inotify_rm_watch(inotify_.get(), entry.first);
}

Result<void> Watch::add_named(const std::string& path) {
  // The name is resolved once, into a descriptor; the judgement and the
  // kernel's watch both take the file it holds, so a link swapped in
  // between cannot get something else watched. O_PATH opens without
  // reading or blocking, a FIFO included.
  UniqueFd opened(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!opened) return Error{watch_error(errno, {path})};
  const std::string held = "/proc/self/fd/" + std::to_string(opened.get());
  if (allowed_) {
    std::optional<std::string> real = read_link(held);
    if (!real || real->ends_with(" (deleted)") || !allowed_(*real, path)) {
      return forbidden_path(path);
    }
  }
  const int wd = ::inotify_add_watch(inotify_.get(), held.c_str(), kEntryEvents | kSelfEvents | IN_MASK_ADD);
  if (wd < 0) return Error{watch_error(errno, {path})};
  struct stat info {};
  Detail entry = Detail::Other;
  if (::fstat(opened.get(), &info) == 0) entry = S_ISDIR(info.st_mode) ? Detail::Folder : Detail::File;
  const bool recursive = options_.recursive && entry == Detail::Folder;

  const bool known = watches_.contains(wd);
  std::vector<Watched>& names = watches_[wd];
  auto same = std::find_if(names.begin(), names.end(), [&](const Watched& w) { return w.path == path; });
  if (same != names.end()) {
    same->named = true;
    same->recursive = same->recursive || recursive;
  } else {
    names.push_back({path, entry, true, recursive});
  }
  // A folder already watched has had its tree walked (or is a loop back).
  if (!recursive || known) return {};
  for (const std::string& child : subfolders(path)) {
    Result<void> added = add_below(child);
    if (!added) return added;
  }
  return {};
}

Result<void> Watch::add_below(const std::string& path) {
  std::vector<std::string> pending{path};
  // A closing watch waits for this walk; a large tree must not hold it up.
  while (!pending.empty() && !stop_) {
    const std::string folder = std::move(pending.back());
    pending.pop_back();
    const int wd =
        ::inotify_add_watch(inotify_.get(), folder.c_str(), kEntryEvents | IN_ONLYDIR | IN_DONT_FOLLOW | IN_MASK_ADD);
    if (wd < 0) {
      if (errno == ENOSPC) return Error{watch_error(ENOSPC, {folder})};
      continue;
    }
    const bool known = watches_.contains(wd);
    std::vector<Watched>& names = watches_[wd];
    if (std::none_of(names.begin(), names.end(), [&](const Watched& w) { return w.path == folder; })) {
      names.push_back({folder, Detail::Folder, false, true});
    }
    if (known) continue;
    for (std::string& child : subfolders(folder)) pending.push_back(std::move(child));
  }
  return {};
}

void Watch::forget_below(const std::string& path) {
  for (auto it = watches_.begin(); it != watches_.end();) {
    std::erase_if(it->second, [&](const Watched& w) { return !w.named && (w.path == path || below(w.path, path)); });
    if (it->second.empty()) {
      ::inotify_rm_watch(inotify_.get(), it->first);
      it = watches_.erase(it);
    } else {
      ++it;
    }
  }
}

void Watch::read_loop() {
  alignas(inotify_event) char buffer[64 * 1024];
  pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
  while (!stop_) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;  // nothing more can be read; the watch ends silently
    }
    if (stop_ || (fds[1].revents & POLLIN) != 0) return;
    if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const ssize_t length = ::read(inotify_.get(), buffer, sizeof buffer);
    if (length < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return;
    }
    for (ssize_t offset = 0; offset < length && !stop_;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      // The name is padded with NULs to the record's length.
      const std::string name = event->len > 0 ? std::string(event->name) : std::string();
      handle(event->wd, event->mask, event->cookie, name);
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

void Watch::handle(int wd, std::uint32_t mask, std::uint32_t cookie, const std::string& name) {
  if ((mask & IN_Q_OVERFLOW) != 0) return emit(Event::rescan());
  auto found = watches_.find(wd);
  if (found == watches_.end()) return;
  if ((mask & IN_IGNORED) != 0) {
    // The kernel ended this watch (its path was deleted or unmounted).
    watches_.erase(found);
    return;
  }
  // A copy: watching a new folder below changes the table.
  const std::vector<Watched> names = found->second;
  for (const Watched& watched : names) {
    std::string path;
    if (name.empty()) {
      // A folder watched only for being below another one is reported by
      // its parent, under its name there.
      if (!watched.named) continue;
      path = watched.path;
    } else {
      path = join_path(watched.path, name);
    }
    // A new folder is watched before its creation is reported, so whoever
    // hears of it can rely on changes inside it being seen.
    if (!name.empty() && watched.recursive && (mask & IN_ISDIR) != 0) {
      if ((mask & (IN_CREATE | IN_MOVED_TO)) != 0) (void)add_below(path);
      if ((mask & IN_MOVED_FROM) != 0) forget_below(path);
    }
    for (const EventKind& kind : kinds_for_mask(mask, watched.entry)) {
      Event event{kind, {path}, {}};
      if (kind.is_rename() && cookie != 0) event.attrs.tracker = cookie;
      emit(std::move(event));
    }
  }
}

void Watch::emit(Event event) {
  if (stop_) return;
  if (!debouncer_) return deliver_(event.to_json());
  {
    std::lock_guard guard(lock_);
    debouncer_->add(std::move(event));
  }
  wake_debouncer_.notify_one();
}

void Watch::debounce_loop() {
  std::unique_lock guard(lock_);
  const std::chrono::steady_clock::time_point grid = std::chrono::steady_clock::now();
  while (!stop_) {
    // An empty debouncer has nothing to give out: the thread sleeps until an
    // event arrives, so a watch on a file nobody touches never wakes it. While
    // events wait, it looks every tick.
    wake_debouncer_.wait(guard, [this] { return stop_.load() || debouncer_->holds_events(); });
    if (stop_) return;
    // Ticks stay on the grid they started on. Counted from the event that
    // woke the thread instead, with the delay a whole number of ticks, a tick
    // would fall just after the first event of a burst came due and just
    // before the rest of it did, and split nearly every burst in two.
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    const std::chrono::steady_clock::time_point next = grid + ((now - grid) / tick_ + 1) * tick_;
    wake_debouncer_.wait_until(guard, next, [this] { return stop_.load(); });
    if (stop_) return;
    std::vector<Event> batch = debouncer_->take_due(std::chrono::steady_clock::now());
    guard.unlock();
    for (const Event& event : batch) {
      if (stop_) return;
      deliver_(event.to_json());
    }
    guard.lock();
  }
}

// ---------------------------------------------------------------------------
// The command

namespace {

// A single path is taken as a list of one, and checked like one.
Result<std::vector<std::string>> decode_paths(const Invocation& call) {
  auto listed = [&]() -> Result<std::vector<std::string>> {
    if (!call.raw_body) {
      auto single = call.args.find("paths");
      if (single != call.args.end() && single->is_string()) return std::vector<std::string>{single->get<std::string>()};
    }
    return args::required<std::vector<std::string>>(call, "paths");
  };
  Result<std::vector<std::string>> paths = listed();
  if (!paths) return paths;
  for (const std::string& path : paths.value()) {
    if (has_parent_component(path)) return Error{args::invalid(call, "paths", kUnsafePathError)};
  }
  return paths;
}

Result<WatchOptions> decode_options(const Invocation& call) {
  Result<std::optional<json>> given = args::optional<json>(call, "options");
  if (!given) return Error{given.error()};
  WatchOptions options;
  if (!given.value()) return options;
  const json& fields = *given.value();
  if (auto it = fields.find("recursive"); it != fields.end() && !it->is_null()) {
    if (!it->is_boolean()) return Error{args::invalid(call, "options", args::refusal<bool>(*it))};
    options.recursive = it->get<bool>();
  }
  if (auto it = fields.find("delayMs"); it != fields.end() && !it->is_null()) {
    if (!args::Kind<std::uint64_t>::accepts(*it)) {
      return Error{args::invalid(call, "options", args::refusal<std::uint64_t>(*it))};
    }
    options.delay_ms = args::Kind<std::uint64_t>::get(*it);
  }
  return options;
}

}  // namespace

void watch_command(Invocation&& call, ServiceHost& host, std::shared_ptr<const RuntimeAllowList> runtime) {
  Result<std::vector<std::string>> paths = decode_paths(call);
  if (!paths) return call.responder.reject(paths.error());
  Result<WatchOptions> options = decode_options(call);
  if (!options) return call.responder.reject(options.error());
  Result<std::string> target = args::required<std::string>(call, "onEvent");
  if (!target) return call.responder.reject(target.error());
  std::optional<Channel> channel = call.channel ? call.channel(target.value()) : std::nullopt;
  if (!channel) {
    return call.responder.reject(args::invalid(
        call, "onEvent", "invalid channel `" + target.value() + "`, expected a string of the form __CHANNEL__:<id>"));
  }
  const Scope scope{call.scope.allow, call.scope.deny};
  // The scope, the folder walk of a recursive watch and the watch itself
  // touch the file system, which may hang (a network mount) or take a
  // while (a large tree): never on the window's thread.
  host.workers().run([&host, window = call.window, page = call.page, paths = std::move(paths).value(),
                      options = options.value(), scope, runtime = std::move(runtime), channel = std::move(*channel),
                      responder = std::move(call.responder)]() mutable {
    // A path out of the scope is refused as such, also one that is missing.
    for (const std::string& path : paths) {
      if (!in_scope(scope, *runtime, path)) return responder.reject(forbidden_path(path));
    }
    auto open = std::make_shared<std::atomic<bool>>(true);
    // Judged once more on what each path was opened as, which is what the
    // kernel then watches.
    Watch::Allowed allowed = [scope, runtime](const std::string& real, const std::string& given) {
      return scope_allows(scope, *runtime, real, given);
    };
    Result<std::shared_ptr<Watch>> watch =
        Watch::start(paths, options, deliver_on_main_thread(channel, open), open, std::move(allowed));
    if (!watch) return responder.reject(watch.failure());
    responder.resolve(host.add_resource(window, page, std::move(watch).value()));
  });
}

}  // namespace corvel::fs
