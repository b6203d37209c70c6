// The program's one log. Every record, from the shell and from GTK, WebKit
// and GLib alike, goes through GLib's structured logging; the writer
// installed here formats it once and writes it to standard output and to the
// log file.
#pragma once

#include <functional>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "log.h"
#include "service.h"
#include "unique_fd.h"

namespace corvel::logging {

// The log's size limit: a log above it at start-up begins afresh, and so
// does a running instance's log that the next record would take past it.
inline constexpr std::int64_t kRotateAboveBytes = 40000;

std::string_view level_name(Level level);
std::optional<Level> level_from_number(std::int64_t number);

// "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message\n", time in UTC.
std::string format_line(std::int64_t unix_seconds, std::string_view target, Level level,
                        std::string_view message);

// Routes GLib's structured logging to the log service. Call once, before
// anything logs; records written before the service starts are dropped.
void install_writer();

// GTK on Wayland ends the process right after it logs that the display
// connection broke, with no handler to take its place: `hook` runs when
// such a record arrives, before GTK goes on to end the process.
void on_display_lost(std::function<void()> hook);
// Whether a record of `domain` says the display connection broke.
bool announces_display_loss(std::string_view domain, std::string_view message);

// Writes one line to standard output under the same lock as log records, so
// the start-up lines never interleave with a record.
void write_stdout_line(std::string_view line);

// Opens the log for appending, creating it readable by its owner only.
// Anything but a regular file in its place is refused, and without waiting:
// opening a FIFO for writing would block until some reader came along.
struct OpenedLog {
  UniqueFd fd;
  bool over_limit = false;  // larger than kRotateAboveBytes when opened
};
Result<OpenedLog> open_log(const std::string& file_path);

// Called once start-up knows this process is the instance that keeps
// running, not a later launch that hands its files over and ends: a log
// that was over the limit when the service started begins afresh now. It is
// emptied in place, so whoever else has it open (another instance) goes on
// writing into the file everybody reads. Records logged since the service
// started were held back for this and follow. From here on this process
// also starts the log afresh whenever a record would take it past the
// limit.
Result<void> start_afresh_if_due();

class LogService final : public Service {
 public:
  ~LogService() override;
  std::string_view name() const override { return "log"; }
  Result<void> start(ServiceHost& host) override;
  std::vector<Command> commands() override;
  void on_exit() override;
};

}  // namespace corvel::logging
