/*
 * Reads and writes the X CLIPBOARD selection over a connection and an unmapped window of its own.
 * A serving thread takes events off the connection: it answers other programs' requests from
 * owned_text_ and passes events for our own window through inbox_ to a waiting read. A read asks
 * the owner for its targets, then tries text targets one by one until one decodes. Large text
 * leaves in pieces, tracked in sends_. close() offers the text to a clipboard manager while the
 * serving thread still answers, then stops the thread and releases window and connection.
 */
#include "clipboard_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "log.h"
#include "paths.h"

// Last, and without its min/max macros: it brings the per-connection error
// hook (XESetWireToError) that the public header lacks.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace corvel::clipboard {
namespace {

using Clock = std::chrono::steady_clock;
using logging::Level;

// How long a clipboard manager may take to copy our text at exit.
constexpr auto kHandoverBound = std::chrono::seconds(2);
// An incremental send whose requestor stops asking for pieces is dropped.
constexpr auto kSendStall = std::chrono::seconds(5);

// Our errors on this connection (a requestor window that vanished while we
// answered it) are nobody's business but ours: they are logged and dropped
// here, never handed to the process-wide handler that GTK installs.
Bool drop_error(Display* display, XErrorEvent* error, xError*) {
  char text[128] = {};
  XGetErrorText(display, error->error_code, text, sizeof text);
  logging::log(Level::kDebug, kLogTarget,
               std::string("X error on the clipboard connection: ") + text + " (request " +
                   std::to_string(error->request_code) + ")");
  // False tells Xlib the error is dealt with, so it skips the process-wide handler; True would
  // pass it on.
  return False;
}

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

// The hidden window, destroyed before its connection closes.
class WindowHandle {
 public:
  WindowHandle(Display* display, Window window) : display_(display), window_(window) {}
  WindowHandle(const WindowHandle&) = delete;
  WindowHandle& operator=(const WindowHandle&) = delete;
  ~WindowHandle() { reset(); }
  Window get() const { return window_; }
  // Clearing window_ makes a second call harmless. close() relies on that: it resets the window
  // and then the display, and the destructor that runs later must not touch the closed connection.
  void reset() {
    if (window_ != None) {
      XDestroyWindow(display_, window_);
      XFlush(display_);
    }
    window_ = None;
  }

 private:
  Display* display_;
  Window window_;
};

enum AtomIndex {
  kClipboard,
  kClipboardManager,
  kTargets,
  kSaveTargets,
  kIncr,
  kNull,
  kCompoundText,
  kReadProperty,
  kSaveProperty,
  kAtomCount,
};

constexpr const char* kAtomNames[kAtomCount] = {
    "CLIPBOARD", "CLIPBOARD_MANAGER", "TARGETS", "SAVE_TARGETS", "INCR", "NULL", "COMPOUND_TEXT",
    "CORVEL_CLIPBOARD", "CORVEL_SAVE_TARGETS",
};

// A present property may still be empty, which is how fetch() tells the end of an incremental text
// from a property that is not there.
struct Property {
  bool present = false;
  Atom type = None;
  int format = 0;
  std::string bytes;               // format 8
  std::vector<unsigned long> items;  // format 32
};

// kDone says that a property arrived, not that it is usable: callers still check its format.
// kTimedOut also covers a wait cut short by close().
enum class FetchOutcome { kDone, kRefused, kTimedOut };

struct Fetched {
  FetchOutcome outcome = FetchOutcome::kRefused;
  Property property;
};

class X11Clipboard final : public Backend {
 public:
  X11Clipboard(DisplayHandle display, Window window, const Atom (&atoms)[kAtomCount], UniqueFd wake)
      : display_(std::move(display)), window_(display_.get(), window), wake_(std::move(wake)) {
    Display* d = display_.get();
    std::copy(std::begin(atoms), std::end(atoms), std::begin(atom_));
    for (std::string_view name : kTextTargets) {
      text_target_atoms_.emplace_back(XInternAtom(d, std::string(name).c_str(), False), std::string(name));
    }
    for (std::string_view name : kOfferedTextTargets) {
      offered_.push_back(XInternAtom(d, std::string(name).c_str(), False));
    }
    chunk_ = incr_chunk_size(XMaxRequestSize(d));
    // Started last, since serve() uses the members set up above from its first moment.
    server_ = std::thread([this] { serve(); });
  }

  ~X11Clipboard() override { close(); }

  Result<std::string> read_text() override;
  Result<void> write_text(const std::string& text) override;
  void close() override;

 private:
  struct Sending {
    IncrSend send;
    Atom type;
    Clock::time_point stall_deadline;
  };

  Display* display() const { return display_.get(); }
  Window window() const { return window_.get(); }

  // Xlib reads whatever the server sent while it waits for a reply, on
  // whichever thread asked; the serving thread sleeps on the socket and
  // would not see events already taken off it. Every Xlib call made off the
  // serving thread is followed by this.
  void kick() const {
    // Kicks add up in the eventfd's counter and one read clears them, so several before a wake-up
    // cost one pass. A write refused because the counter is full loses nothing: the descriptor is
    // readable already.
    std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
  }

  // Returns a shared pointer by value, so an answer can go on using the text after the lock is
  // released, even if a new write replaces it meanwhile.
  std::shared_ptr<const std::string> owned() {
    std::lock_guard guard(state_lock_);
    return owned_text_;
  }

  // Serving thread.
  void serve();
  void dispatch(XEvent& event);
  void answer(const XSelectionRequestEvent& request);
  void continue_send(const XPropertyEvent& event);
  int expire_stalled_sends();

  // Reading (worker thread).
  Fetched fetch(Atom target);
  Property take_property();
  template <typename Wanted>
  std::optional<XEvent> await_event(Wanted wanted, const ReadDeadline& deadline);
  void drain_inbox();
  std::string atom_name(Atom atom);

  void hand_over();

  DisplayHandle display_;
  WindowHandle window_;
  UniqueFd wake_;
  Atom atom_[kAtomCount] = {};
  std::vector<std::pair<Atom, std::string>> text_target_atoms_;
  std::vector<Atom> offered_;
  std::size_t chunk_ = 0;

  std::mutex state_lock_;
  std::shared_ptr<const std::string> owned_text_;  // while we own CLIPBOARD

  // Events for our own window, handed from the serving thread to a read.
  std::mutex inbox_lock_;
  std::condition_variable inbox_ready_;
  std::deque<XEvent> inbox_;

  // Keyed by requestor window and property, since one window may receive several texts at once on
  // different properties.
  std::map<std::pair<Window, Atom>, Sending> sends_;  // serving thread only
  std::atomic<bool> stopping_{false};
  std::thread server_;
  std::once_flag closed_;
};

// Each round empties Xlib's queue, drops stalled sends, then sleeps on the connection and the
// eventfd. The queue must be empty first: events Xlib has already read no longer make the socket
// readable, so poll() would sleep past them.
void X11Clipboard::serve() {
  const int connection = ConnectionNumber(display());
  for (;;) {
    while (XPending(display()) > 0) {
      XEvent event;
      XNextEvent(display(), &event);
      dispatch(event);
    }
    int timeout = expire_stalled_sends();
    pollfd fds[2] = {{connection, POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    int ready = ::poll(fds, 2, timeout);
    if (ready < 0 && errno != EINTR) {
      logging::log(Level::kError, kLogTarget, "The clipboard's serving thread stopped: " + os_error_text(errno));
      return;
    }
    if (fds[1].revents & POLLIN) {
      std::uint64_t count = 0;
      (void)!::read(wake_.get(), &count, sizeof count);
    }
    if (stopping_.load()) return;
  }
}

void X11Clipboard::dispatch(XEvent& event) {
  switch (event.type) {
    case SelectionRequest:
      answer(event.xselectionrequest);
      break;
    case SelectionClear:
      if (event.xselectionclear.selection == atom_[kClipboard]) {
        // A clear from before our latest write may arrive after it; only a
        // real change of owner ends our ownership.
        if (XGetSelectionOwner(display(), atom_[kClipboard]) != window()) {
          std::lock_guard guard(state_lock_);
          owned_text_.reset();
        }
      }
      break;
    case SelectionNotify:
      if (event.xselection.requestor == window()) {
        std::lock_guard guard(inbox_lock_);
        inbox_.push_back(event);
        inbox_ready_.notify_all();
      }
      break;
    case PropertyNotify:
      if (event.xproperty.window == window()) {
        std::lock_guard guard(inbox_lock_);
        inbox_.push_back(event);
        inbox_ready_.notify_all();
      } else if (event.xproperty.state == PropertyDelete) {
        // Other windows report here because answer() selected property changes on them; the
        // deletion means the requestor took the last value and wants the next.
        continue_send(event.xproperty);
      }
      break;
    default:
      break;
  }
}

// Each request gets a SelectionNotify, also when nothing matches. Its property stays None unless a
// branch below has stored something, and None is how a requestor learns of a refusal.
void X11Clipboard::answer(const XSelectionRequestEvent& request) {
  XEvent reply{};
  XSelectionEvent& notify = reply.xselection;
  notify.type = SelectionNotify;
  notify.display = request.display;
  notify.requestor = request.requestor;
  notify.selection = request.selection;
  notify.target = request.target;
  notify.time = request.time;
  notify.property = None;
  // Clients from before ICCCM 2 leave the property out; the target names it.
  const Atom property = request.property != None ? request.property : request.target;
  const Atom target = request.target;
  std::shared_ptr<const std::string> text = owned();
  Display* d = display();

  if (request.selection == atom_[kClipboard] && request.owner == window() && text) {
    const bool text_target = std::find(offered_.begin(), offered_.end(), target) != offered_.end();
    if (target == atom_[kTargets]) {
      // Format 32 data is passed to Xlib as an array of long, even where long has 64 bits; an
      // array of 32-bit integers would be misread.
      std::vector<long> targets = {static_cast<long>(atom_[kTargets]), static_cast<long>(atom_[kSaveTargets])};
      for (Atom offered : offered_) targets.push_back(static_cast<long>(offered));
      XChangeProperty(d, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(targets.data()), static_cast<int>(targets.size()));
      notify.property = property;
    } else if (target == atom_[kSaveTargets]) {
      // Only meaningful to a clipboard manager asked to save; answered empty.
      long nothing = 0;
      XChangeProperty(d, request.requestor, property, atom_[kNull], 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&nothing), 0);
      notify.property = property;
    } else if (text_target && text->size() > chunk_) {
      // Too large for one request: announce the size, then hand out pieces
      // as the requestor deletes the property.
      XSelectInput(d, request.requestor, PropertyChangeMask);
      long size = static_cast<long>(text->size());
      // Property changes were selected before this announcement, or its deletion, which asks for
      // the first piece, could go unnoticed.
      XChangeProperty(d, request.requestor, property, atom_[kIncr], 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&size), 1);
      // A repeated request for the same window and property replaces the old transfer, so the text
      // starts again from its beginning.
      sends_.insert_or_assign({request.requestor, property},
                              Sending{IncrSend(text, chunk_), target, Clock::now() + kSendStall});
      notify.property = property;
    } else if (text_target) {
      XChangeProperty(d, request.requestor, property, target, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(text->data()), static_cast<int>(text->size()));
      notify.property = property;
    }
  }
  // Sent after the property is in place, since the requestor reads it on this event.
  XSendEvent(d, request.requestor, False, NoEventMask, &reply);
  XFlush(d);
}

void X11Clipboard::continue_send(const XPropertyEvent& event) {
  auto it = sends_.find({event.window, event.atom});
  if (it == sends_.end()) return;
  Sending& sending = it->second;
  std::optional<std::string_view> piece = sending.send.next();
  if (piece) {
    // In the INCR convention a zero-length property marks the end, so an empty piece is written
    // too; an empty optional writes nothing.
    XChangeProperty(display(), event.window, event.atom, sending.type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(piece->data()), static_cast<int>(piece->size()));
  }
  if (sending.send.finished()) {
    Window requestor = event.window;
    sends_.erase(it);
    bool more = false;
    // The event mask belongs to the window, not to a property. With transfers on two properties of
    // one window, the end of the first must leave the mask alone or the second would never be
    // continued.
    for (const auto& [key, other] : sends_) more = more || key.first == requestor;
    if (!more) XSelectInput(display(), requestor, NoEventMask);
  } else {
    // The bound applies to each piece, not to the whole: a slow requestor may take minutes if it
    // asks again within five seconds each time.
    sending.stall_deadline = Clock::now() + kSendStall;
  }
  XFlush(display());
}

// Drops sends nobody asks for any more; returns the poll timeout (ms) until
// the next one would stall, or -1.
int X11Clipboard::expire_stalled_sends() {
  const Clock::time_point now = Clock::now();
  Clock::time_point next = Clock::time_point::max();
  for (auto it = sends_.begin(); it != sends_.end();) {
    if (it->second.stall_deadline <= now) {
      logging::log(Level::kDebug, kLogTarget, "A program stopped reading the clipboard text halfway; the transfer was dropped.");
      XSelectInput(display(), it->first.first, NoEventMask);
      it = sends_.erase(it);
    } else {
      next = std::min(next, it->second.stall_deadline);
      ++it;
    }
  }
  if (next == Clock::time_point::max()) return -1;
  // The cast cuts off fractions: with 0.4 ms left it gives 0, and poll() would return at once
  // again and again until the deadline. Adding one makes that 1 ms.
  auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
  return static_cast<int>(std::min<long long>(wait, INT_MAX));
}

Result<void> X11Clipboard::write_text(const std::string& text) {
  auto shared = std::make_shared<const std::string>(text);
  // Stored before we become the owner: a request may follow at once.
  {
    std::lock_guard guard(state_lock_);
    owned_text_ = shared;
  }
  XSetSelectionOwner(display(), atom_[kClipboard], window(), CurrentTime);
  // Taking a selection brings no reply, so the owner is asked for to learn whether it worked.
  Window owner = XGetSelectionOwner(display(), atom_[kClipboard]);
  kick();
  if (owner != window()) {
    std::lock_guard guard(state_lock_);
    // Compares pointers, not text: if another write has stored its own text meanwhile, that one
    // must stay.
    if (owned_text_ == shared) owned_text_.reset();
    return failure(Failure::kClipboardOccupied);
  }
  return {};
}

// Clears what an earlier exchange left behind, such as an answer that came after its time-out.
// Called before a new request goes out, so that it cannot discard the new answer.
void X11Clipboard::drain_inbox() {
  std::lock_guard guard(inbox_lock_);
  inbox_.clear();
}

// Takes events in order of arrival and throws away those not wanted, so a caller must wait for
// things in the order they happen.
template <typename Wanted>
std::optional<XEvent> X11Clipboard::await_event(Wanted wanted, const ReadDeadline& deadline) {
  std::unique_lock lock(inbox_lock_);
  for (;;) {
    while (!inbox_.empty()) {
      XEvent event = inbox_.front();
      inbox_.pop_front();
      if (wanted(event)) return event;
    }
    if (deadline.passed(Clock::now()) || stopping_.load()) return std::nullopt;
    inbox_ready_.wait_until(lock, deadline.at());
  }
}

Property X11Clipboard::take_property() {
  // The length below is in units of four bytes; LONG_MAX / 4 is the largest whose byte count still
  // fits a long. The server deletes the property only when the reply leaves nothing remaining.
  Property property;
  unsigned char* data = nullptr;
  unsigned long count = 0;
  unsigned long remaining = 0;
  // The whole property at once; deleting it is also what asks an
  // incremental sender for its next piece.
  int status = XGetWindowProperty(display(), window(), atom_[kReadProperty], 0, LONG_MAX / 4, True,
                                  AnyPropertyType, &property.type, &property.format, &count, &remaining, &data);
  kick();
  if (status != Success || property.type == None) {
    if (data != nullptr) XFree(data);
    return property;
  }
  property.present = true;
  if (data != nullptr) {
    if (property.format == 8) {
      property.bytes.assign(reinterpret_cast<const char*>(data), count);
    } else if (property.format == 32) {
      // Xlib hands 32-bit items out as longs.
      const unsigned long* items = reinterpret_cast<const unsigned long*>(data);
      property.items.assign(items, items + count);
    } else if (property.format == 16) {
      property.bytes.assign(reinterpret_cast<const char*>(data), count * 2);
    }
    XFree(data);
  }
  return property;
}

// The owner stores the converted text on our window, and its answer arrives through inbox_. This
// must not run on the serving thread, which fills the inbox: it would wait for itself.
Fetched X11Clipboard::fetch(Atom target) {
  Display* d = display();
  drain_inbox();
  // A value left from an earlier, abandoned transfer could otherwise be taken for the new one.
  XDeleteProperty(d, window(), atom_[kReadProperty]);
  XConvertSelection(d, atom_[kClipboard], target, atom_[kReadProperty], window(), CurrentTime);
  XFlush(d);
  kick();
  ReadDeadline deadline(Clock::now());

  // The target is compared as well, so a late answer to an earlier request for another target is
  // passed over.
  std::optional<XEvent> notify = await_event(
      [&](const XEvent& event) {
        return event.type == SelectionNotify && event.xselection.selection == atom_[kClipboard] &&
               event.xselection.target == target;
      },
      deadline);
  if (!notify) return {FetchOutcome::kTimedOut, {}};
  if (notify->xselection.property == None) return {FetchOutcome::kRefused, {}};
  Property first = take_property();
  if (!first.present) return {FetchOutcome::kRefused, {}};
  if (first.type != atom_[kIncr]) return {FetchOutcome::kDone, std::move(first)};

  // Incremental: taking the announcement asked for the first piece; an
  // empty piece ends the text.
  Property whole;
  whole.present = true;
  whole.format = 8;
  for (;;) {
    std::optional<XEvent> changed = await_event(
        [&](const XEvent& event) {
          return event.type == PropertyNotify && event.xproperty.atom == atom_[kReadProperty] &&
                 event.xproperty.state == PropertyNewValue;
        },
        deadline);
    if (!changed) return {FetchOutcome::kTimedOut, {}};
    Property piece = take_property();
    // A notice whose property is already gone is not the end; only a present, empty piece is.
    if (!piece.present) continue;
    if (piece.bytes.empty()) {
      if (whole.type == None) whole.type = piece.type;
      return {FetchOutcome::kDone, std::move(whole)};
    }
    whole.type = piece.type;
    whole.bytes += piece.bytes;
    deadline.increment_arrived(Clock::now());
  }
}

std::string X11Clipboard::atom_name(Atom atom) {
  if (atom == None) return {};
  for (const auto& [known, name] : text_target_atoms_) {
    if (known == atom) return name;
  }
  if (atom == atom_[kCompoundText]) return "COMPOUND_TEXT";
  char* name = XGetAtomName(display(), atom);
  kick();
  if (name == nullptr) return {};
  std::string text(name);
  XFree(name);
  return text;
}

Result<std::string> X11Clipboard::read_text() {
  Display* d = display();
  Window owner = XGetSelectionOwner(d, atom_[kClipboard]);
  kick();
  if (owner == None) return failure(Failure::kContentNotAvailable);
  // Our own text needs no trip through the server.
  if (owner == window()) {
    if (std::shared_ptr<const std::string> text = owned()) return std::string(*text);
  }

  Fetched listed = fetch(atom_[kTargets]);
  if (listed.outcome == FetchOutcome::kTimedOut) {
    // An owner that does not even say what it has will not send it either.
    logging::log(Level::kWarn, kLogTarget, "Time-out hit while reading the clipboard.");
    return failure(Failure::kContentNotAvailable);
  }
  // Stays unset if the owner gave no usable list, which text_targets_to_try() can tell from a list
  // without any text target in it.
  std::optional<std::vector<std::string>> offered;
  if (listed.outcome == FetchOutcome::kDone && listed.property.format == 32) {
    offered.emplace();
    for (unsigned long item : listed.property.items) {
      for (const auto& [atom, name] : text_target_atoms_) {
        if (atom == item) offered->push_back(name);
      }
    }
  }

  bool unreadable = false;
  for (const std::string& name : text_targets_to_try(offered)) {
    Atom target = None;
    for (const auto& [atom, known] : text_target_atoms_) {
      if (known == name) target = atom;
    }
    Fetched fetched = fetch(target);
    // Unlike silence on TARGETS, this does not end the read: the next target gets a fresh deadline
    // from fetch().
    if (fetched.outcome == FetchOutcome::kTimedOut) {
      logging::log(Level::kWarn, kLogTarget, "Time-out hit while reading the clipboard.");
      continue;
    }
    if (fetched.outcome == FetchOutcome::kRefused || fetched.property.format != 8) continue;
    // Decoded by the type the owner stored, not the target asked for: ICCCM lets an owner answer
    // TEXT in an encoding of its choice.
    std::optional<std::string> text = decode_text(atom_name(fetched.property.type), fetched.property.bytes);
    if (text) return std::move(*text);
    unreadable = true;
  }
  // If one target is refused and another brings undecodable bytes, the result is a conversion
  // failure; if all are refused, there was no content.
  return failure(unreadable ? Failure::kConversionFailure : Failure::kContentNotAvailable);
}

void X11Clipboard::hand_over() {
  Display* d = display();
  if (!owned()) return;
  // owned_text_ may still be set when another program has taken the clipboard and the serving
  // thread has not yet handled the clear, so the server is asked.
  const bool ours = XGetSelectionOwner(d, atom_[kClipboard]) == window();
  const bool manager = ours && XGetSelectionOwner(d, atom_[kClipboardManager]) != None;
  kick();
  if (!ours) return;
  if (!manager) {
    logging::log(Level::kDebug, kLogTarget, "No clipboard manager runs; the clipboard text ends with the program.");
    return;
  }
  // The targets worth keeping; the manager asks us for each of them while
  // we wait (the serving thread answers).
  std::vector<long> keep;
  for (Atom atom : offered_) keep.push_back(static_cast<long>(atom));
  drain_inbox();
  XChangeProperty(d, window(), atom_[kSaveProperty], XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(keep.data()), static_cast<int>(keep.size()));
  XConvertSelection(d, atom_[kClipboardManager], atom_[kSaveTargets], atom_[kSaveProperty], window(), CurrentTime);
  XFlush(d);
  kick();
  // A fixed point in time, so unrelated events that wake the loop do not lengthen the wait.
  const Clock::time_point until = Clock::now() + kHandoverBound;
  std::optional<XEvent> done;
  {
    std::unique_lock lock(inbox_lock_);
    while (!done) {
      while (!inbox_.empty() && !done) {
        XEvent event = inbox_.front();
        inbox_.pop_front();
        if (event.type == SelectionNotify && event.xselection.selection == atom_[kClipboardManager]) done = event;
      }
      if (done || inbox_ready_.wait_until(lock, until) == std::cv_status::timeout) break;
    }
  }
  if (!done) {
    logging::log(Level::kWarn, kLogTarget, "The clipboard manager did not take the clipboard text in time.");
  } else if (done->xselection.property == None) {
    logging::log(Level::kWarn, kLogTarget, "The clipboard manager refused the clipboard text.");
  } else {
    logging::log(Level::kDebug, kLogTarget, "Handed the clipboard text to the clipboard manager.");
  }
}

// Order matters: the hand-over needs the serving thread, stopping_ must be set before the kick
// that wakes it, and the connection may go only after the thread is joined. A second caller waits
// in call_once until the first is done.
void X11Clipboard::close() {
  std::call_once(closed_, [this] {
    hand_over();
    stopping_.store(true);
    kick();
    if (server_.joinable()) server_.join();
    {
      // await_event() holds this lock from testing stopping_ until it sleeps, so with the lock
      // taken here the notice cannot fall between the two.
      std::lock_guard guard(inbox_lock_);
      inbox_ready_.notify_all();
    }
    window_.reset();
    display_.reset();
  });
}

}  // namespace

Result<std::shared_ptr<Backend>> open_x11_clipboard() {
  // Our reads and the serving thread share the connection.
  XInitThreads();
  // XInitThreads() has to come before this call, which is where Xlib sets up the locking of a
  // Display.
  DisplayHandle display(XOpenDisplay(nullptr));
  if (!display) {
    const char* name = std::getenv("DISPLAY");
    return failure(Failure::kUnknown, name != nullptr && *name != '\0'
                                          ? std::string("cannot open the X display ") + name
                                          : std::string("cannot open the X display: DISPLAY is not set"));
  }
  Display* d = display.get();
  // The hook is set per error code; this range covers the core protocol's errors, not those of
  // extensions.
  for (int code = BadRequest; code <= BadImplementation; ++code) XESetWireToError(d, code, drop_error);

  Atom atoms[kAtomCount] = {};
  XInternAtoms(d, const_cast<char**>(kAtomNames), kAtomCount, False, atoms);

  XSetWindowAttributes attributes{};
  // Without this mask the window gets no PropertyNotify, and fetch() would wait in vain for the
  // pieces of an incremental text.
  attributes.event_mask = PropertyChangeMask;
  Window window = XCreateWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                                CopyFromParent, CWEventMask, &attributes);
  XFlush(d);

  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) {
    // Saved first, because XDestroyWindow() may change errno. The window has no WindowHandle yet,
    // so it is destroyed by hand.
    int err = errno;
    XDestroyWindow(d, window);
    return failure(Failure::kUnknown, "cannot create an event descriptor: " + os_error_text(err));
  }
  return std::shared_ptr<Backend>(std::make_shared<X11Clipboard>(std::move(display), window, atoms, std::move(wake)));
}

}  // namespace corvel::clipboard
