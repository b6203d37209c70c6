#include "save_journal.h"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <vector>

#include "log.h"
#include "paths.h"

namespace corvel::fs {
namespace {

constexpr std::string_view kLogTarget = "corvel::saves";
constexpr char kInPlace[] = "in-place";
constexpr char kTemporary[] = "temporary";
constexpr char kDisplaced[] = "displaced";
constexpr char kRecordSuffix[] = ".record";

std::string digest_of(std::string_view bytes) {
  g_autofree char* digest =
      g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  return digest;
}

// This machine's name as a record carries it: a state folder in a home
// shared over the network is seen by other machines, whose processes this
// one cannot judge.
const std::string& host_name() {
  static const std::string name = [] {
    std::string text = g_get_host_name();
    for (char& c : text) {
      if (!g_ascii_isalnum(c) && c != '.' && c != '-') c = '_';
    }
    return text;
  }();
  return name;
}

// Whether a process of that id still runs here (one of another user counts).
bool running(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

int ensure_folder(const std::string& path) {
  // Owner-only all the way down, as the state home itself should be.
  if (g_mkdir_with_parents(path.c_str(), 0700) != 0) return errno != 0 ? errno : EIO;
  return 0;
}

// A record's fields, NUL-separated: paths may hold any byte but NUL.
std::string join_fields(const std::vector<std::string>& fields) {
  std::string text;
  for (const std::string& field : fields) {
    text += field;
    text.push_back('\0');
  }
  return text;
}

std::vector<std::string> split_fields(const std::string& text) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
    fields.push_back(text.substr(start, end - start));
  }
  return fields;
}

std::optional<std::string> read_small(const std::string& path) {
  g_autofree char* bytes = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &bytes, &length, nullptr)) return std::nullopt;
  return std::string(bytes, length);
}

// Creates `path` afresh (never over another file), writes `bytes` and, with
// `flush`, flushes them into `out`; 0 or an errno value.
int create_file(const std::string& path, std::string_view bytes, bool flush, UniqueFd& out) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return errno;
  int err = write_all(fd.get(), bytes);
  if (err == 0 && flush && ::fsync(fd.get()) != 0) err = errno;
  if (err != 0) {
    ::unlink(path.c_str());
    return err;
  }
  out = std::move(fd);
  return 0;
}

void flush_folder(const std::string& path) {
  UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.valid()) (void)::fsync(folder.get());
}

std::string base_name(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

class JournalNotes final : public NameNotes {
 public:
  JournalNotes(std::string records, std::string folder_path)
      : records_(std::move(records)), folder_path_(std::move(folder_path)) {}

  // A record that cannot be written costs only the sweep of that name; the
  // save goes ahead.
  void taking(const std::string& name) override {
    if (!ready_) ready_ = ensure_folder(records_) == 0;
    if (!ready_) return;
    const std::string fields =
        join_fields({host_name(), std::to_string(::getpid()), join_path(folder_path_, name)});
    // Flushed, folder entry too, before the name exists beside the board: a
    // power cut must not leave a temporary file that no record names. Only
    // saves that cannot make unnamed files come here, and they are slow
    // file systems already.
    UniqueFd written;
    if (create_file(record_of(name), fields, true, written) == 0) flush_folder(records_);
  }
  void dropped(const std::string& name) override { (void)::unlink(record_of(name).c_str()); }

 private:
  std::string record_of(const std::string& name) const {
    return join_path(records_, host_name() + "-" + name.substr(kTemporaryPrefix.size()) + kRecordSuffix);
  }

  std::string records_;
  std::string folder_path_;
  bool ready_ = false;
};

// The records in a folder of the journal, by full path.
std::vector<std::string> records_in(const std::string& folder) {
  std::vector<std::string> found;
  g_autoptr(GDir) dir = g_dir_open(folder.c_str(), 0, nullptr);
  if (!dir) return found;
  while (const char* name = g_dir_read_name(dir)) {
    if (g_str_has_suffix(name, kRecordSuffix)) found.push_back(join_path(folder, name));
  }
  return found;
}

// A record of an ended process of this machine: its fields (host, process
// id, then its own), or an empty list for one cut short while it was
// written (its process died before it took the name or made the copy the
// record was to note); none for a record that is not ours to judge.
std::optional<std::vector<std::string>> abandoned(const std::string& record, size_t fields_wanted) {
  std::optional<std::string> text = read_small(record);
  if (!text) return std::nullopt;
  std::vector<std::string> fields = split_fields(*text);
  if (fields.size() < 2 || fields[0] != host_name()) return std::nullopt;
  char* end = nullptr;
  const long pid = std::strtol(fields[1].c_str(), &end, 10);
  if (end == fields[1].c_str() || *end != '\0' || running(static_cast<pid_t>(pid))) return std::nullopt;
  if (fields.size() != fields_wanted) return std::vector<std::string>{};
  return fields;
}

// Opens a file for the sweep and takes its lock: none while another
// process still writes it (or it is no regular file).
UniqueFd unheld(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return fd;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return UniqueFd();
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return UniqueFd();
  return fd;
}

void sweep_temporary(const std::string& records) {
  for (const std::string& record : records_in(records)) {
    std::optional<std::vector<std::string>> fields = abandoned(record, 3);
    if (!fields) continue;
    if (fields->empty()) {
      ::unlink(record.c_str());
      continue;
    }
    const std::string& path = (*fields)[2];
    // Only a name of our own pattern, taken by that very process.
    std::optional<pid_t> owner = temporary_name_owner(base_name(path));
    if (!owner || std::to_string(*owner) != (*fields)[1]) {
      ::unlink(record.c_str());
      continue;
    }
    if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT) {
      ::unlink(record.c_str());
      continue;
    }
    UniqueFd held = unheld(path);
    if (!held.valid()) continue;
    if (::unlink(path.c_str()) == 0) {
      logging::log(logging::Level::kInfo, kLogTarget, "removed a temporary file a save cut short left behind: " + path);
    }
    ::unlink(record.c_str());
  }
}

void settle_copies(const std::string& folder) {
  for (const std::string& record : records_in(folder)) {
    // host, pid, board, copy's name, new length, new digest
    std::optional<std::vector<std::string>> fields = abandoned(record, 6);
    if (!fields) continue;
    if (fields->empty()) {
      ::unlink(record.c_str());
      continue;
    }
    const std::string& board = (*fields)[2];
    const std::string copy = join_path(folder, (*fields)[3]);
    UniqueFd held = unheld(copy);
    if (!held.valid()) {
      if (errno == ENOENT) ::unlink(record.c_str());
      continue;
    }
    std::optional<std::string> old_text = read_small(copy);
    std::optional<std::string> now = read_small(board);
    const bool whole = old_text && now &&
                       (*now == *old_text || (std::to_string(now->size()) == (*fields)[4] && digest_of(*now) == (*fields)[5]));
    if (whole) {
      ::unlink(copy.c_str());
      ::unlink(record.c_str());
      continue;
    }
    // The file holds neither text whole (or cannot be read): torn by a
    // crash, or changed by someone since. Either way it is not for a start
    // to decide; the text from before stays where the user can take it.
    logging::log(logging::Level::kWarn, kLogTarget,
                 "a save of " + board + " ended while it rewrote the file in place; the text from before it is kept in " +
                     copy);
  }
}

}  // namespace

SaveJournal::SaveJournal(std::string folder) : folder_(std::move(folder)) {}

SaveJournal::Copy::~Copy() {
  if (kept_) return;
  (void)::unlink(record_path_.c_str());
  (void)::unlink(copy_path_.c_str());
}

Result<std::unique_ptr<SaveJournal::Copy>> SaveJournal::keep_copy(const std::string& board, std::string_view old_text,
                                                                 std::string_view new_text) const {
  if (folder_.empty()) return std::unique_ptr<Copy>();
  const std::string folder = join_path(folder_, kInPlace);
  if (int err = ensure_folder(folder)) {
    return Error{"cannot keep a copy of the old text in " + folder + ": " + os_error_text(err)};
  }
  static std::atomic<unsigned> counter{0};
  auto failed = [&](int err) { return Error{"cannot keep a copy of the old text in " + folder + ": " + os_error_text(err)}; };
  auto copy = std::make_unique<Copy>();
  for (int attempt = 0;; ++attempt) {
    const std::string id = host_name() + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    copy->copy_path_ = join_path(folder, id + "-" + base_name(board));
    copy->record_path_ = join_path(folder, id + kRecordSuffix);
    if (int err = create_file(copy->copy_path_, old_text, true, copy->held_)) {
      if (err == EEXIST && attempt < 100) continue;
      copy->kept_ = true;  // nothing of it to remove
      return failed(err);
    }
    (void)::flock(copy->held_.get(), LOCK_EX | LOCK_NB);
    const std::string fields = join_fields({host_name(), std::to_string(::getpid()), board, base_name(copy->copy_path_),
                                            std::to_string(new_text.size()), digest_of(new_text)});
    UniqueFd record;
    if (int err = create_file(copy->record_path_, fields, true, record)) return failed(err);
    flush_folder(folder);
    return copy;
  }
}

Result<std::string> SaveJournal::keep_displaced(const std::string& board, std::string_view text) const {
  if (folder_.empty()) return std::string();
  const std::string folder = join_path(folder_, kDisplaced);
  auto failed = [&](int err) { return Error{"cannot keep another program's save in " + folder + ": " + os_error_text(err)}; };
  if (int err = ensure_folder(folder)) return failed(err);
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0;; ++attempt) {
    const std::string id = host_name() + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    const std::string path = join_path(folder, id + "-" + base_name(board));
    UniqueFd held;
    if (int err = create_file(path, text, true, held)) {
      if (err == EEXIST && attempt < 100) continue;
      return failed(err);
    }
    flush_folder(folder);
    return path;
  }
}

std::unique_ptr<NameNotes> SaveJournal::notes_for(const std::string& folder_path) const {
  if (folder_.empty()) return nullptr;
  return std::make_unique<JournalNotes>(join_path(folder_, kTemporary), folder_path);
}

void SaveJournal::recover() const {
  if (folder_.empty()) return;
  sweep_temporary(join_path(folder_, kTemporary));
  settle_copies(join_path(folder_, kInPlace));
}

}  // namespace corvel::fs
