/*
 * Reads and owns the selection as text through a data-control protocol. Opening connects, picks a
 * protocol family and attaches on the calling thread, then starts an event thread that handles the
 * protocol objects until close() joins it. Reads and writes post a task to that thread and wait on
 * a future, which a display sync answers. Another program's text is then read from a pipe on the
 * calling thread, while our own text goes out to its readers from the event loop. The first
 * failure is final, and later calls are answered with it.
 */
#include "clipboard_wayland.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "clipboard_wayland_protocol.h"
#include "log.h"
#include "paths.h"

namespace corvel::clipboard {
namespace {

namespace dc = data_control;
using Clock = std::chrono::steady_clock;
using logging::Level;

// How long the compositor may take to answer a request of ours.
constexpr auto kCompositorBound = std::chrono::seconds(5);

// A protocol object, destroyed with its owner: by its destructor request,
// or on our side only for objects that have none.
class OwnedProxy {
 public:
  // Request opcodes count from 0, so -1 is free to mark an object without a destructor request.
  static constexpr int kClientSide = -1;

  OwnedProxy() = default;
  OwnedProxy(wl_proxy* proxy, int destructor) : proxy_(proxy), destructor_(destructor) {}
  // The source is left null, so its destructor sends no second destroy for the same object.
  OwnedProxy(OwnedProxy&& other) noexcept : proxy_(std::exchange(other.proxy_, nullptr)), destructor_(other.destructor_) {}
  OwnedProxy& operator=(OwnedProxy&& other) noexcept {
    if (this != &other) {
      reset();
      proxy_ = std::exchange(other.proxy_, nullptr);
      destructor_ = other.destructor_;
    }
    return *this;
  }
  OwnedProxy(const OwnedProxy&) = delete;
  OwnedProxy& operator=(const OwnedProxy&) = delete;
  ~OwnedProxy() { reset(); }

  wl_proxy* get() const { return proxy_; }
  explicit operator bool() const { return proxy_ != nullptr; }
  void reset() {
    if (proxy_ == nullptr) return;
    if (destructor_ == kClientSide) {
      wl_proxy_destroy(proxy_);
    } else {
      dc::destroy(proxy_, static_cast<std::uint32_t>(destructor_));
    }
    proxy_ = nullptr;
  }

 private:
  wl_proxy* proxy_ = nullptr;
  int destructor_ = kClientSide;
};

struct DisplayCloser {
  void operator()(wl_display* display) const { wl_display_disconnect(display); }
};
using DisplayHandle = std::unique_ptr<wl_display, DisplayCloser>;

// What a read needs from the event thread: our own text, or a pipe the
// selection's owner writes the text into.
struct ReadStart {
  // When set, the pipe and the type stay empty and no transfer takes place.
  std::optional<std::string> own_text;
  UniqueFd pipe;
  // The type that was asked for; it decides how the bytes are decoded.
  std::string mime;
};

// One reader being served our text.
struct Sending {
  UniqueFd fd;
  std::shared_ptr<const std::string> text;
  // Bytes already written; the descriptor is closed once this reaches the size of the text.
  std::size_t offset = 0;
};

// Registry names and versions of what the compositor announced. A name still 0 after the round
// trip means it was not announced.
struct Globals {
  std::uint32_t ext = 0, ext_version = 0;
  std::uint32_t wlr = 0, wlr_version = 0;
  std::uint32_t seat = 0, seat_version = 0;
};

void on_global(void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version) {
  auto* globals = static_cast<Globals*>(data);
  if (std::strcmp(interface, dc::kExt.manager_name) == 0) {
    globals->ext = name;
    globals->ext_version = version;
  } else if (std::strcmp(interface, dc::kWlr.manager_name) == 0) {
    globals->wlr = name;
    // The first seat wins: a second one fails the test for 0 and is ignored.
    globals->wlr_version = version;
  } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && globals->seat == 0) {
    globals->seat = name;
    globals->seat_version = version;
  }
}

// Does nothing, but has to exist: libwayland aborts when an event meets a null listener entry.
void on_global_remove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener kRegistryListener = {on_global, on_global_remove};

class WaylandClipboard final : public Backend {
 public:
  WaylandClipboard(DisplayHandle display, const dc::Family& family) : display_(std::move(display)), family_(&family) {}
  ~WaylandClipboard() override { close(); }

  // Binds the manager and the seat and gets the data device; the first
  // selection is known when this returns.
  Result<void> attach(wl_registry* registry, const Globals& globals);
  Result<void> start();

  Result<std::string> read_text() override;
  Result<void> write_text(const std::string& text) override;
  void close() override;

 private:
  static void on_data_offer(void* data, wl_proxy* device, wl_proxy* offer);
  static void on_selection(void* data, wl_proxy* device, wl_proxy* offer);
  static void on_finished(void* data, wl_proxy* device);
  static void on_primary_selection(void* data, wl_proxy* device, wl_proxy* offer);
  static void on_offer_mime(void* data, wl_proxy* offer, const char* mime_type);
  static void on_send(void* data, wl_proxy* source, const char* mime_type, std::int32_t fd);
  static void on_cancelled(void* data, wl_proxy* source);
  static void on_sync_done(void* data, wl_callback* callback, std::uint32_t serial);

  static constexpr dc::DeviceListener kDeviceListener = {on_data_offer, on_selection, on_finished,
                                                         on_primary_selection};
  static constexpr dc::OfferListener kOfferListener = {on_offer_mime};
  static constexpr dc::SourceListener kSourceListener = {on_send, on_cancelled};
  // Static because libwayland keeps the pointer to a listener and not a copy of it.
  static constexpr wl_callback_listener kSyncListener = {on_sync_done};

  // Event thread.
  void run();
  void end_with(std::string why);
  void run_tasks();
  void sync(std::function<void(bool answered)> then);
  void replace_offer(wl_proxy*& slot, wl_proxy* offer);
  void progress_sends(const std::vector<pollfd>& fds, std::size_t first, std::size_t count);
  Result<ReadStart> start_receive();
  Error connection_error() const { return failure(Failure::kUnknown, failure_); }

  // Any thread: runs `task` on the event thread, or right here once that
  // has ended (the task then only sees the failure).
  void post(std::function<void()> task);
  // An eventfd adds up what is written to it, so several kicks before the thread wakes cost a
  // single wake-up.
  void kick() const {
    std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
  }

  Result<std::string> read_pipe(ReadStart start);

  DisplayHandle display_;  // first: every proxy below goes before it
  const dc::Family* family_;
  OwnedProxy seat_;
  OwnedProxy manager_;
  OwnedProxy device_;
  OwnedProxy source_;  // ours while it holds the selection
  // Set and cleared together with source_.
  std::shared_ptr<const std::string> source_text_;
  struct Offer {
    OwnedProxy proxy;
    std::vector<std::string> mimes;
  };
  // Owns the offers. An entry is made when the compositor introduces an offer and goes when a slot
  // lets go of it and neither slot names it any more.
  std::map<wl_proxy*, Offer> offers_;
  // This and primary_ are borrowed keys of offers_, null when that selection is empty.
  wl_proxy* selection_ = nullptr;
  wl_proxy* primary_ = nullptr;
  // Syncs in flight, keyed by their callback object. An entry is taken out before its function
  // runs, so the function is called once, by the done event or by end_with().
  std::map<wl_proxy*, std::pair<OwnedProxy, std::function<void(bool)>>> syncs_;
  std::vector<Sending> sends_;
  std::string failure_;  // set once on the event thread; the connection is unusable after

  UniqueFd wake_;
  std::mutex tasks_lock_;
  std::deque<std::function<void()>> tasks_;
  bool ended_ = false;  // under tasks_lock_
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::once_flag closed_;
};

Result<void> WaylandClipboard::attach(wl_registry* registry, const Globals& globals) {
  const bool ext = family_ == &dc::kExt;
  const std::uint32_t manager_name = ext ? globals.ext : globals.wlr;
  // Neither side may be asked for more than it knows: with version 2 announced and 1 in the
  // family, 1 is bound.
  const std::uint32_t manager_version = std::min(ext ? globals.ext_version : globals.wlr_version, family_->version);
  manager_ = OwnedProxy(static_cast<wl_proxy*>(wl_registry_bind(registry, manager_name, family_->manager, manager_version)),
                        dc::manager::kDestroy);
  // Bound at version 1, which has no release request, hence the destruction on our side only.
  seat_ = OwnedProxy(static_cast<wl_proxy*>(wl_registry_bind(registry, globals.seat, &wl_seat_interface, 1)),
                     OwnedProxy::kClientSide);
  device_ = OwnedProxy(dc::get_data_device(*family_, manager_.get(), seat_.get()), dc::device::kDestroy);
  dc::add_listener(device_.get(), kDeviceListener, this);
  if (wl_display_roundtrip(display_.get()) < 0) {
    return Error{std::string("the Wayland compositor closed the connection: ") +
                 std::strerror(wl_display_get_error(display_.get()))};
  }
  // A finished event can arrive within that same round trip, and on_finished() has then stored its
  // reason here.
  if (!failure_.empty()) return Error{failure_};
  return {};
}

// Call it only after attach() succeeded. From here on the event thread does the dispatching, and
// other threads reach the protocol objects through post().
Result<void> WaylandClipboard::start() {
  // Non-blocking, so that neither a kick nor the read that resets the counter can hold up its
  // thread.
  wake_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_) return Error{"cannot create an event descriptor: " + os_error_text(errno)};
  thread_ = std::thread([this] { run(); });
  return {};
}

void WaylandClipboard::on_data_offer(void* data, wl_proxy*, wl_proxy* offer) {
  auto* self = static_cast<WaylandClipboard*>(data);
  self->offers_[offer].proxy = OwnedProxy(offer, dc::offer::kDestroy);
  // Added while the introducing event is still being handled, because the events naming the
  // offer's MIME types follow right after it.
  dc::add_listener(offer, kOfferListener, self);
}

void WaylandClipboard::on_offer_mime(void* data, wl_proxy* offer, const char* mime_type) {
  auto* self = static_cast<WaylandClipboard*>(data);
  auto it = self->offers_.find(offer);
  if (it != self->offers_.end()) it->second.mimes.emplace_back(mime_type);
}

// Puts an offer, or null for an empty selection, into a slot and frees the one it held. The slot
// is overwritten before the test, so an offer announced again for the same slot, or still named by
// the other one, is kept.
void WaylandClipboard::replace_offer(wl_proxy*& slot, wl_proxy* offer) {
  wl_proxy* old = slot;
  slot = offer;
  if (old != nullptr && old != selection_ && old != primary_) offers_.erase(old);
}

void WaylandClipboard::on_selection(void* data, wl_proxy*, wl_proxy* offer) {
  auto* self = static_cast<WaylandClipboard*>(data);
  self->replace_offer(self->selection_, offer);
}

void WaylandClipboard::on_primary_selection(void* data, wl_proxy*, wl_proxy* offer) {
  // Never read; kept only so that its offer is destroyed in time.
  auto* self = static_cast<WaylandClipboard*>(data);
  self->replace_offer(self->primary_, offer);
}

// Only the device is gone, not the connection: the loop keeps running until close(), while syncs
// in flight and later calls are answered with this failure.
void WaylandClipboard::on_finished(void* data, wl_proxy*) {
  auto* self = static_cast<WaylandClipboard*>(data);
  if (self->failure_.empty()) self->failure_ = "the compositor withdrew the clipboard device";
  self->device_.reset();
}

void WaylandClipboard::on_send(void* data, wl_proxy* source, const char*, std::int32_t fd) {
  auto* self = static_cast<WaylandClipboard*>(data);
  // Owned from the first line, so each early return closes it and the reader sees the end of the
  // text.
  UniqueFd out(fd);
  // Closing the descriptor is the whole answer for an empty text or a
  // source we no longer serve.
  if (source != self->source_.get() || !self->source_text_ || self->source_text_->empty()) return;
  // The event thread does the writing, so a reader that is slow to empty its pipe must not block
  // it.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return;
  self->sends_.push_back(Sending{std::move(out), self->source_text_, 0});
}

void WaylandClipboard::on_cancelled(void* data, wl_proxy* source) {
  auto* self = static_cast<WaylandClipboard*>(data);
  if (source != self->source_.get()) return;
  // Without a source of ours, read_text() asks the selection's owner again. Transfers already in
  // sends_ carry on, since each holds the text itself.
  self->source_.reset();
  self->source_text_.reset();
}

void WaylandClipboard::on_sync_done(void* data, wl_callback* callback, std::uint32_t) {
  auto* self = static_cast<WaylandClipboard*>(data);
  auto it = self->syncs_.find(reinterpret_cast<wl_proxy*>(callback));
  if (it == self->syncs_.end()) return;
  // Moved out first, because erasing the entry destroys the function along with the callback
  // object.
  std::function<void(bool)> then = std::move(it->second.second);
  self->syncs_.erase(it);
  then(self->failure_.empty());
}

// Event thread only. `then` runs at once with false if the connection has failed, otherwise when
// the compositor answers or the loop ends.
void WaylandClipboard::sync(std::function<void(bool)> then) {
  if (!failure_.empty()) return then(false);
  // This only queues the request; the flush at the top of the next loop round sends it.
  wl_callback* callback = wl_display_sync(display_.get());
  wl_callback_add_listener(callback, &kSyncListener, this);
  auto* proxy = reinterpret_cast<wl_proxy*>(callback);
  syncs_.emplace(proxy, std::make_pair(OwnedProxy(proxy, OwnedProxy::kClientSide), std::move(then)));
}

void WaylandClipboard::post(std::function<void()> task) {
  {
    std::lock_guard guard(tasks_lock_);
    // Checked under the lock that end_with() takes to set it, so a task is either queued in time
    // to be collected there or run below. None is left in a queue nobody empties.
    if (!ended_) {
      tasks_.push_back(std::move(task));
      kick();
      return;
    }
  }
  // failure_ was set before ended_, so the task finds it and answers with the error without
  // touching the connection.
  task();
}

void WaylandClipboard::run_tasks() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard guard(tasks_lock_);
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Run without the lock, so that other threads can post meanwhile.
    task();
  }
}

// Answers everyone still waiting, so that no caller sits out its full time limit. The reason is
// stored first because the callbacks and the leftover tasks read it, and an earlier reason is
// kept.
void WaylandClipboard::end_with(std::string why) {
  if (failure_.empty()) failure_ = std::move(why);
  auto waiting = std::move(syncs_);
  syncs_.clear();
  for (auto& [proxy, entry] : waiting) entry.second(false);
  std::deque<std::function<void()>> left;
  {
    std::lock_guard guard(tasks_lock_);
    ended_ = true;
    left.swap(tasks_);
  }
  // These tasks find failure_ set and only fulfil their promises.
  for (auto& task : left) task();
}

void WaylandClipboard::progress_sends(const std::vector<pollfd>& fds, std::size_t first, std::size_t count) {
  // `count` is the number of sends that were polled. Entries added since then sit behind them and
  // wait for the next round; with `first` 2, sends_[0] belongs to fds[2].
  for (std::size_t i = 0; i < count; ++i) {
    Sending& sending = sends_[i];
    // Errors and hang-ups pass this test too, so the write below finds out that a reader has gone.
    if (fds[first + i].revents == 0) continue;
    const std::string& text = *sending.text;
    ssize_t n = ::write(sending.fd.get(), text.data() + sending.offset, text.size() - sending.offset);
    if (n > 0) {
      // A pipe may take only part: after 65536 of 100000 bytes, the next round goes on with the
      // remaining 34464.
      sending.offset += static_cast<std::size_t>(n);
      if (sending.offset == text.size()) sending.fd.reset();  // end of text for the reader
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      continue;
    } else {
      if (errno == EPIPE) {
        // The reader left; the signal this raised is pending on our thread.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        // A zero time-out takes the pending signal without waiting for one.
        timespec now{};
        (void)sigtimedwait(&pipe_signal, nullptr, &now);
      }
      sending.fd.reset();
    }
  }
  // Finished entries go only after the loop, since removing them earlier would shift the indices
  // against fds.
  sends_.erase(std::remove_if(sends_.begin(), sends_.end(), [](const Sending& s) { return !s.fd; }), sends_.end());
}

void WaylandClipboard::run() {
  // A reader that goes away mid-text must cost a write error, not the
  // process: SIGPIPE stays blocked on this thread.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

  wl_display* d = display_.get();
  auto broken = [&] {
    end_with(std::string("the connection to the Wayland compositor broke: ") + std::strerror(wl_display_get_error(d)));
  };
  std::vector<pollfd> fds;
  while (!stopping_.load()) {
    // Refused while events are queued, so those are dispatched first; otherwise poll could sleep
    // on events already read. Once it succeeds, each path has to read the events or cancel the
    // read.
    while (wl_display_prepare_read(d) != 0) {
      if (wl_display_dispatch_pending(d) < 0) return broken();
    }
    short display_events = POLLIN;
    if (wl_display_flush(d) < 0) {
      if (errno != EAGAIN) {
        wl_display_cancel_read(d);
        return broken();
      }
      // The socket is full: poll also waits for room, and the next round flushes the rest.
      display_events |= POLLOUT;
    }
    fds.clear();
    fds.push_back({wl_display_get_fd(d), display_events, 0});
    fds.push_back({wake_.get(), POLLIN, 0});
    // Taken before the dispatch below, which can add sends that have no entry in fds.
    const std::size_t sending = sends_.size();
    for (const Sending& s : sends_) fds.push_back({s.fd.get(), POLLOUT, 0});
    // No time-out: with nothing from the compositor or the readers, a kick is what ends the wait.
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      wl_display_cancel_read(d);
      if (errno == EINTR) continue;
      return end_with("waiting for the Wayland compositor failed: " + os_error_text(errno));
    }
    if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
      if (wl_display_read_events(d) < 0) return broken();
    } else {
      wl_display_cancel_read(d);
    }
    if (wl_display_dispatch_pending(d) < 0) return broken();
    // The counter is reset before the tasks run, so a task posted after run_tasks() found the
    // queue empty still wakes the next poll.
    if (fds[1].revents & POLLIN) {
      std::uint64_t count = 0;
      (void)!::read(wake_.get(), &count, sizeof count);
    }
    run_tasks();
    progress_sends(fds, 2, sending);
  }
  end_with("the clipboard connection is closed");
}

// Event thread, after a sync, so that selection_ is current. An empty selection and one without a
// text type both count as no content.
Result<ReadStart> WaylandClipboard::start_receive() {
  if (selection_ == nullptr) return failure(Failure::kContentNotAvailable);
  auto it = offers_.find(selection_);
  if (it == offers_.end()) return failure(Failure::kContentNotAvailable);
  std::optional<std::string> mime = choose_text_mime(it->second.mimes);
  if (!mime) return failure(Failure::kContentNotAvailable);
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return failure(Failure::kUnknown, "cannot create a pipe: " + os_error_text(errno));
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  // The request carries its own copy of the descriptor; ours closes here so
  // that the owner's close is the end of the text.
  dc::receive(selection_, mime->c_str(), write_end.get());
  wl_display_flush(display_.get());
  return ReadStart{std::nullopt, std::move(read_end), *mime};
}

// Runs on the caller's thread, so a slow owner holds up this read and not the event loop. It
// collects bytes until the owner closes its end, and decodes only then because a chunk may split a
// character.
Result<std::string> WaylandClipboard::read_pipe(ReadStart start) {
  std::string bytes;
  char buffer[1 << 16];
  ReadDeadline deadline(Clock::now());
  for (;;) {
    // Rounded down to whole milliseconds: with 0.6 ms left this is 0 and the read times out.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline.at() - Clock::now()).count();
    pollfd readable{start.pipe.get(), POLLIN, 0};
    int ready = left > 0 ? ::poll(&readable, 1, static_cast<int>(left)) : 0;
    if (ready < 0) {
      if (errno == EINTR) continue;
      return failure(Failure::kUnknown, "reading the clipboard failed: " + os_error_text(errno));
    }
    if (ready == 0) {
      logging::log(Level::kWarn, kLogTarget, "Time-out hit while reading the clipboard.");
      return failure(Failure::kContentNotAvailable);
    }
    ssize_t n = ::read(start.pipe.get(), buffer, sizeof buffer);
    // An owner that closes without writing gives an empty text, not an error.
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return failure(Failure::kUnknown, "reading the clipboard failed: " + os_error_text(errno));
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
    // Bytes arriving 3995 ms after the start move the limit from 4000 to 4005 ms; bytes arriving
    // at 1000 ms leave it at 4000.
    deadline.increment_arrived(Clock::now());
  }
  std::optional<std::string> text = decode_text(start.mime, bytes);
  if (!text) return failure(Failure::kConversionFailure);
  return std::move(*text);
}

Result<std::string> WaylandClipboard::read_text() {
  // Shared with the task, which may run only after this call has timed out and returned; its
  // answer, pipe included, is then dropped.
  auto promise = std::make_shared<std::promise<Result<ReadStart>>>();
  std::future<Result<ReadStart>> answer = promise->get_future();
  post([this, promise] {
    if (!failure_.empty()) return promise->set_value(Result<ReadStart>(connection_error()));
    // The selection is ours, so the text is copied directly instead of going through the
    // compositor back to this same thread.
    if (source_ && source_text_) return promise->set_value(ReadStart{*source_text_, UniqueFd(), {}});
    // Once the compositor answers this, every selection change it announced
    // before our request has been dispatched.
    sync([this, promise](bool answered) {
      promise->set_value(answered ? start_receive() : Result<ReadStart>(connection_error()));
    });
  });
  if (answer.wait_for(kCompositorBound) != std::future_status::ready) {
    return failure(Failure::kUnknown, "the Wayland compositor did not answer in time");
  }
  Result<ReadStart> start = answer.get();
  if (!start) return Error{start.error()};
  if (start.value().own_text) return std::move(*start.value().own_text);
  return read_pipe(std::move(start).value());
}

Result<void> WaylandClipboard::write_text(const std::string& text) {
  auto promise = std::make_shared<std::promise<Result<void>>>();
  std::future<Result<void>> answer = promise->get_future();
  // A copy, because the task can outlast the caller's string; the source and its transfers then
  // share it.
  auto shared = std::make_shared<const std::string>(text);
  post([this, promise, shared] {
    if (!failure_.empty()) return promise->set_value(Result<void>(connection_error()));
    OwnedProxy source(dc::create_data_source(*family_, manager_.get()), dc::source::kDestroy);
    dc::add_listener(source.get(), kSourceListener, this);
    // The types have to be offered before the source becomes the selection; the protocol treats a
    // later offer as an error.
    for (std::string_view mime : kTextMimeTypes) dc::offer_mime(source.get(), std::string(mime).c_str());
    dc::set_selection(device_.get(), source.get());
    // The source before this one is withdrawn; readers it is still serving
    // keep their own copy of its text.
    source_ = std::move(source);
    source_text_ = shared;
    // Success is reported only after the compositor has worked through the requests above; if it
    // drops the connection over one of them, the sync is answered with false.
    sync([this, promise](bool answered) {
      promise->set_value(answered ? Result<void>() : Result<void>(connection_error()));
    });
  });
  if (answer.wait_for(kCompositorBound) != std::future_status::ready) {
    // A time-out does not take the write back: the posted task may still set the selection later.
    return failure(Failure::kUnknown, "the Wayland compositor did not answer in time");
  }
  return answer.get();
}

void WaylandClipboard::close() {
  // Both an explicit close and the destructor come here, and only the first does the work.
  std::call_once(closed_, [this] {
    if (thread_.joinable()) {
      stopping_.store(true);
      kick();
      // The members below belong to the event thread until it has ended, so nothing may be cleared
      // before the join.
      thread_.join();
    } else {
      // No thread was started, as when attaching failed, so the end is recorded here.
      end_with("the clipboard connection is closed");
    }
    // Data-control keeps nothing for us after we are gone: the text leaves
    // with the program unless a clipboard manager already copied it.
    sends_.clear();
    syncs_.clear();
    selection_ = nullptr;
    primary_ = nullptr;
    offers_.clear();
    source_.reset();
    source_text_.reset();
    device_.reset();
    manager_.reset();
    seat_.reset();
    if (display_) {
      // Sends the destroy requests queued above before the connection is dropped.
      wl_display_flush(display_.get());
      display_.reset();
    }
  });
}

}  // namespace

Result<std::shared_ptr<Backend>> open_wayland_clipboard() {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  DisplayHandle display(wl_display_connect(nullptr));
  if (!display) {
    return Error{std::string("cannot connect to the Wayland display ") + (name != nullptr ? name : "") + ": " +
                 std::strerror(errno)};
  }
  Globals globals;
  wl_registry* registry = wl_display_get_registry(display.get());
  // The listener writes into this frame's `globals`, so from here each way out destroys the
  // registry before returning.
  wl_registry_add_listener(registry, &kRegistryListener, &globals);
  if (wl_display_roundtrip(display.get()) < 0) {
    wl_registry_destroy(registry);
    return Error{std::string("the Wayland compositor closed the connection: ") +
                 std::strerror(wl_display_get_error(display.get()))};
  }
  // With both protocols announced, ext is taken.
  const dc::Family* family = globals.ext != 0 ? &dc::kExt : globals.wlr != 0 ? &dc::kWlr : nullptr;
  if (family == nullptr || globals.seat == 0) {
    wl_registry_destroy(registry);
    return Error{family == nullptr ? std::string("the compositor offers neither ") + dc::kExt.display_name + " nor " +
                                         dc::kWlr.display_name
                                   : std::string("the compositor offers no seat")};
  }
  auto clipboard = std::make_shared<WaylandClipboard>(std::move(display), *family);
  Result<void> attached = clipboard->attach(registry, globals);
  wl_registry_destroy(registry);
  // Dropping the clipboard here runs its close(), which also disconnects the display.
  if (!attached) return Error{attached.error()};
  if (Result<void> started = clipboard->start(); !started) return Error{started.error()};
  return std::shared_ptr<Backend>(std::move(clipboard));
}

}  // namespace corvel::clipboard
