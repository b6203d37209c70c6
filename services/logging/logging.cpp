#include "logging.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "config.h"
#include "files.h"
#include "paths.h"

namespace corvel::logging {
namespace {

constexpr std::string_view kDefaultTarget = "corvel";

struct Sink {
  std::mutex stdout_lock;
  std::mutex file_lock;
  UniqueFd file;
  std::string file_path;
  // While the log waits to be started afresh, its records wait here.
  bool holding = false;
  std::string held;
  // This process is the instance that keeps running, which alone starts
  // the log afresh: a later launch leaves it to that one.
  bool keeper = false;
};

Sink& sink() {
  static Sink instance;
  return instance;
}

std::atomic<bool> g_active{false};

void report_failure(std::string_view target, Level level, std::string_view message, int err) {
  std::string report = "Error performing logging.\n\tattempted to log: ";
  report.append(message);
  report.append("\n\trecord: Record { level: ");
  report.append(level_name(level));
  report.append(", target: \"");
  report.append(target);
  report.append("\" }\n\tlogging error: ");
  report.append(os_error_text(err));
  report.push_back('\n');
  (void)write_all(STDERR_FILENO, report);
}

// Under the file lock. A log that the next record would take past the
// limit begins afresh, emptied in place like at start-up, so a program left
// running for weeks keeps a log of the same bounded size. Another process
// writing into it too is counted, since the size is the file's own.
void keep_within_limit(Sink& s, std::size_t next_record) {
  struct stat info {};
  if (::fstat(s.file.get(), &info) != 0) return;
  if (info.st_size == 0 || info.st_size + static_cast<std::int64_t>(next_record) <= kRotateAboveBytes) return;
  if (::ftruncate(s.file.get(), 0) != 0) return;  // it grows on; the next record tries again
  (void)::fchmod(s.file.get(), 0600);
  std::string note = format_line(g_get_real_time() / G_USEC_PER_SEC, "corvel::logging", Level::kInfo,
                                 "the log passed " + std::to_string(kRotateAboveBytes) + " bytes and began afresh");
  (void)write_all(s.file.get(), note);
}

void emit(std::string_view target, Level level, std::string_view message) {
  std::string line = format_line(g_get_real_time() / G_USEC_PER_SEC, target, level, message);
  Sink& s = sink();
  {
    std::lock_guard lock(s.stdout_lock);
    if (int err = write_all(STDOUT_FILENO, line)) report_failure(target, level, message, err);
  }
  {
    std::lock_guard lock(s.file_lock);
    if (s.holding) {
      s.held += line;
    } else if (s.file) {
      if (s.keeper) keep_within_limit(s, line.size());
      if (int err = write_all(s.file.get(), line)) report_failure(target, level, message, err);
    }
  }
}

// Under the file lock.
void release_held(Sink& s) {
  if (!s.holding) return;
  s.holding = false;
  std::string held = std::move(s.held);
  s.held.clear();
  if (!s.file || held.empty()) return;
  if (int err = write_all(s.file.get(), held)) {
    report_failure("corvel::logging", Level::kError, "the records held back at start-up", err);
  }
}

Level level_from_glib(GLogLevelFlags flags) {
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return Level::kError;
  if (flags & G_LOG_LEVEL_WARNING) return Level::kWarn;
  if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return Level::kInfo;
  return Level::kDebug;
}

std::string_view field_text(const GLogField& field) {
  if (field.value == nullptr) return {};
  const char* text = static_cast<const char*>(field.value);
  return field.length < 0 ? std::string_view(text) : std::string_view(text, static_cast<size_t>(field.length));
}

// Set once at start-up, before the display opens; never freed, since the
// process may end from inside a record.
std::function<void()>* g_display_lost = nullptr;
std::atomic<bool> g_display_lost_ran{false};

GLogWriterOutput writer(GLogLevelFlags flags, const GLogField* fields, gsize n_fields, gpointer) {
  if (!g_active.load(std::memory_order_acquire)) return G_LOG_WRITER_HANDLED;
  std::string_view target = kDefaultTarget;
  std::string_view message;
  Level level = level_from_glib(flags);
  for (gsize i = 0; i < n_fields; ++i) {
    const GLogField& field = fields[i];
    if (std::strcmp(field.key, "MESSAGE") == 0) {
      message = field_text(field);
    } else if (std::strcmp(field.key, "GLIB_DOMAIN") == 0) {
      std::string_view domain = field_text(field);
      if (!domain.empty()) target = domain;
    } else if (std::strcmp(field.key, kLevelField) == 0) {
      std::string_view text = field_text(field);
      if (text.size() == 1 && text[0] >= '1' && text[0] <= '5') level = static_cast<Level>(text[0] - '0');
    }
  }
  emit(target, level, message);
  if (g_display_lost != nullptr && announces_display_loss(target, message) && !g_display_lost_ran.exchange(true)) {
    (*g_display_lost)();
  }
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::kTrace: return "TRACE";
    case Level::kDebug: return "DEBUG";
    case Level::kInfo: return "INFO";
    case Level::kWarn: return "WARN";
    case Level::kError: return "ERROR";
  }
  return "INFO";
}

std::optional<Level> level_from_number(std::int64_t number) {
  if (number < 1 || number > 5) return std::nullopt;
  return static_cast<Level>(number);
}

namespace {

// A record is one line, whoever wrote its text: a file name or a page
// message with a line end could otherwise forge records, and one with ESC
// or another control character could drive the terminal that shows the
// program's output. Such characters are written as escapes; tabs and
// everything printable stay as they are.
void append_escaped(std::string& line, std::string_view text) {
  auto at = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  char escape[8];
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned byte = at(i);
    if (byte == '\n') {
      line.append("\\n");
    } else if (byte == '\r') {
      line.append("\\r");
    } else if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      line.append(escape);
    } else if (byte == 0xC2 && at(i + 1) >= 0x80 && at(i + 1) <= 0x9F) {
      // C1 controls (U+0080 to U+009F), CSI among them.
      std::snprintf(escape, sizeof escape, "\\u%04x", at(++i));
      line.append(escape);
    } else if (byte == 0xE2 && at(i + 1) == 0x80 && (at(i + 2) == 0xA8 || at(i + 2) == 0xA9)) {
      // The line and paragraph separators, at which some viewers break.
      line.append(at(i + 2) == 0xA8 ? "\\u2028" : "\\u2029");
      i += 2;
    } else {
      line.push_back(static_cast<char>(byte));
    }
  }
}

}  // namespace

std::string format_line(std::int64_t unix_seconds, std::string_view target, Level level,
                        std::string_view message) {
  std::time_t seconds = static_cast<std::time_t>(unix_seconds);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d][%02d:%02d:%02d][", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  std::string line;
  line.reserve(32 + target.size() + message.size());
  line.append(stamp);
  append_escaped(line, target);
  line.append("][");
  line.append(level_name(level));
  line.append("] ");
  append_escaped(line, message);
  line.push_back('\n');
  return line;
}

void install_writer() { g_log_set_writer_func(writer, nullptr, nullptr); }

void on_display_lost(std::function<void()> hook) {
  if (g_display_lost == nullptr) g_display_lost = new std::function<void()>(std::move(hook));
}

bool announces_display_loss(std::string_view domain, std::string_view message) {
  if (domain != "Gdk") return false;
  return (message.starts_with("Error ") && message.ends_with(" dispatching to Wayland display.")) ||
         message.starts_with("Error reading events from display: ") ||
         message.starts_with("Error flushing display: ");
}

void write_stdout_line(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  std::lock_guard lock(sink().stdout_lock);
  (void)write_all(STDOUT_FILENO, text);
}

Result<OpenedLog> open_log(const std::string& file_path) {
  constexpr std::string_view kNotRegular = "it is not a regular file";
  struct stat info {};
  // Named first, so a FIFO is called what it is rather than the open's
  // "No such device or address".
  if (::stat(file_path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return Error{std::string(kNotRegular)};
  UniqueFd fd(::open(file_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600));
  if (!fd) return Error{os_error_text(errno)};
  // Checked again on what was opened: the name may have changed hands. On
  // a regular file the non-blocking flag changes nothing.
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return Error{os_error_text(errno)};
  if (!S_ISREG(opened.st_mode)) return Error{std::string(kNotRegular)};
  return OpenedLog{std::move(fd), opened.st_size > kRotateAboveBytes};
}

Result<void> start_afresh_if_due() {
  Sink& s = sink();
  std::lock_guard lock(s.file_lock);
  s.keeper = true;
  if (!s.holding) return {};
  if (s.file && ::ftruncate(s.file.get(), 0) != 0) {
    int err = errno;
    release_held(s);
    return Error{"cannot start " + s.file_path + " afresh: " + os_error_text(err)};
  }
  // Begun afresh, it is its owner's alone, as a file created now would be.
  (void)::fchmod(s.file.get(), 0600);
  release_held(s);
  return {};
}

LogService::~LogService() { on_exit(); }

Result<void> LogService::start(ServiceHost&) {
  std::optional<std::string> data = user_data_dir();
  if (!data) return Error{"the data directory is unknown: neither XDG_DATA_HOME nor HOME is set"};
  const std::string dir = join_path(join_path(*data, config::kAppId), "logs");
  if (int err = make_directories(dir)) return Error{"cannot create " + dir + ": " + os_error_text(err)};
  const std::string file = join_path(dir, std::string(config::kPackageName) + ".log");
  Result<OpenedLog> opened = open_log(file);
  if (!opened) return Error{"cannot open " + file + ": " + opened.error()};
  {
    // A later launch must leave a full log alone: the running instance
    // writes on into it. Which one this is, start-up learns further on.
    std::lock_guard lock(sink().file_lock);
    sink().file = std::move(opened.value().fd);
    sink().file_path = file;
    sink().holding = opened.value().over_limit;
  }
  g_active.store(true, std::memory_order_release);
  return {};
}

// The page's records: its status messages and errors.
std::vector<Command> LogService::commands() {
  return {{"log", [](Invocation&& call) {
             Result<std::int64_t> number = args::required<std::int64_t>(call, "level");
             if (!number) return call.responder.reject(number.error());
             std::optional<Level> level = level_from_number(number.value());
             if (!level) {
               return call.responder.reject(args::invalid(
                   call, "level", "invalid value: integer `" + std::to_string(number.value()) +
                                      "`, expected a level from 1 (trace) to 5 (error)"));
             }
             Result<std::string> message = args::required<std::string>(call, "message");
             if (!message) return call.responder.reject(message.error());
             Result<std::optional<std::string>> location = args::optional<std::string>(call, "location");
             if (!location) return call.responder.reject(location.error());
             // Kept in the record by the page's protocol, not written: only
             // their types are checked.
             Result<std::optional<std::string>> file = args::optional<std::string>(call, "file");
             if (!file) return call.responder.reject(file.error());
             Result<std::optional<std::int64_t>> line = args::optional<std::int64_t>(call, "line");
             if (!line) return call.responder.reject(line.error());
             Result<std::optional<json>> key_values = args::optional<json>(call, "keyValues");
             if (!key_values) return call.responder.reject(key_values.error());
             std::string target = "webview";
             if (location.value()) target += ":" + *location.value();
             log(*level, target, message.value());
             call.responder.resolve(nullptr);
           }}};
}

void LogService::on_exit() {
  // Records after the loop (from library teardown) still reach standard
  // output; only the file is closed.
  std::lock_guard lock(sink().file_lock);
  // Never told to start afresh (a later launch): its records join the log.
  release_held(sink());
  sink().file.reset();
  sink().keeper = false;
}

}  // namespace corvel::logging
