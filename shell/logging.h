// The program's one log. Every record, from the shell and from GTK, WebKit
// and GLib alike, goes through GLib's structured logging; the writer
// installed here formats it once and writes it to standard output and to the
// log file.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "log.h"
#include "service.h"

namespace corvel::logging {

inline constexpr std::int64_t kRotateAboveBytes = 40000;

std::string_view level_name(Level level);
std::optional<Level> level_from_number(std::int64_t number);

// "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message\n", time in UTC.
std::string format_line(std::int64_t unix_seconds, std::string_view target, Level level,
                        std::string_view message);

// Routes GLib's structured logging to the log service. Call once, before
// anything logs; records written before the service starts are dropped.
void install_writer();

// Writes one line to standard output under the same lock as log records, so
// the start-up lines never interleave with a record.
void write_stdout_line(std::string_view line);

// Deletes the file when it is larger than the limit, then opens it for
// appending. Returns the descriptor or an errno value.
struct OpenedLog {
  int fd = -1;
  int error = 0;
};
OpenedLog open_rotated(const std::string& file_path);

class LogService final : public Service {
 public:
  ~LogService() override;
  std::string_view name() const override { return "log"; }
  Result<void> start(ServiceHost& host) override;
  std::vector<Command> commands() override;
  void on_exit() override;
};

}  // namespace corvel::logging
