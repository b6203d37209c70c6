// What the X11 and the Wayland clipboard clients share: the error texts the
// commands answer, the choice of text formats, text decoding, and the
// bookkeeping of incremental (INCR) transfers. Nothing here talks to a
// display server.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"
#include "unique_fd.h"

namespace corvel::clipboard {

inline constexpr std::string_view kLogTarget = "corvel::clipboard";

enum class Failure {
  kContentNotAvailable,   // no text, an empty clipboard, or no answer in time
  kClipboardNotSupported, // this kind of clipboard does not exist here
  kClipboardOccupied,     // another program holds the clipboard
  kConversionFailure,     // the data was there but is no text we can read
  kUnknown,               // anything else; carries a description
};

// The text a command answers for a failure.
std::string error_text(Failure failure, std::string_view description = {});

inline Error failure(Failure kind, std::string_view description = {}) { return Error{error_text(kind, description)}; }

// One open connection to the desktop's clipboard. Calls come one at a time
// (the service holds one lock around them) from worker threads.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual Result<std::string> read_text() = 0;
  virtual Result<void> write_text(const std::string& text) = 0;
  // Hands what we own to whoever keeps clipboards after we are gone, then
  // lets go of every resource. Idempotent; the destructor calls it too.
  virtual void close() = 0;
};

// X11 targets we read text from, best first. "text/plain" says nothing
// about its charset; it comes last and is read as UTF-8.
inline constexpr std::string_view kTextTargets[] = {
    "UTF8_STRING", "text/plain;charset=utf-8", "text/plain;charset=UTF-8", "STRING", "TEXT", "text/plain",
};

// X11 targets we offer when we own the clipboard (TARGETS and SAVE_TARGETS
// besides).
inline constexpr std::string_view kOfferedTextTargets[] = {
    "UTF8_STRING", "text/plain;charset=UTF-8", "text/plain;charset=utf-8",
};

// Wayland MIME types we offer, and read from, best first.
inline constexpr std::string_view kTextMimeTypes[] = {
    "text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "STRING", "TEXT",
};

// The targets worth asking for, in our order of preference: those of
// kTextTargets the owner lists, or all of them when the owner would not say
// what it offers (`offered` empty optional).
std::vector<std::string> text_targets_to_try(const std::optional<std::vector<std::string>>& offered);

// The MIME type to receive a Wayland offer in; none when it has no text.
std::optional<std::string> choose_text_mime(const std::vector<std::string>& offered);

// The text in bytes that arrived under the X11 type or Wayland MIME type
// `type`: UTF-8 types must be valid UTF-8, STRING is Latin-1. No value when
// the bytes are no text of that type.
std::optional<std::string> decode_text(std::string_view type, std::string_view bytes);

// The largest property chunk we write at once, given the server's request
// limit (in 4-byte units, as XMaxRequestSize reports it). Texts longer than
// one chunk go out incrementally.
std::size_t incr_chunk_size(long max_request_units);

// Sending one text incrementally: the property is rewritten with the next
// piece every time the requestor deletes it, and a zero-length piece ends
// the transfer.
class IncrSend {
 public:
  IncrSend(std::shared_ptr<const std::string> text, std::size_t chunk) : text_(std::move(text)), chunk_(chunk) {}

  // The next piece to write, empty for the final one; no value once the
  // final piece went out.
  std::optional<std::string_view> next();
  bool finished() const { return finished_; }
  std::size_t total() const { return text_->size(); }

 private:
  std::shared_ptr<const std::string> text_;
  std::size_t chunk_;
  std::size_t offset_ = 0;
  bool finished_ = false;
};

// When a read gives up. The owner has 4 s to answer; a text that arrives
// in increments keeps the read alive as long as increments keep coming, each
// granting at least another 10 ms.
class ReadDeadline {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kAnswer{4000};
  static constexpr std::chrono::milliseconds kIncrement{10};

  explicit ReadDeadline(Clock::time_point start) : deadline_(start + kAnswer) {}
  void increment_arrived(Clock::time_point now) {
    if (now + kIncrement > deadline_) deadline_ = now + kIncrement;
  }
  Clock::time_point at() const { return deadline_; }
  bool passed(Clock::time_point now) const { return now >= deadline_; }

 private:
  Clock::time_point deadline_;
};

}  // namespace corvel::clipboard
