#include "file_io.h"

#include <fcntl.h>
#include <glib.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "files.h"
#include "file_scope.h"
#include "log.h"
#include "paths.h"
#include "unique_fd.h"

namespace corvel::fs {
namespace {

constexpr std::string_view kOpenFailed = "failed to open file at path: ";
constexpr std::string_view kReadFailed = "failed to read file as text at path: ";
constexpr std::string_view kWriteFailed = "failed to write bytes to file at path: ";
constexpr std::string_view kLogTarget = "corvel::saves";
// Links swapped under a save again and again: give up rather than chase them.
constexpr int kResolveAttempts = 3;

Error failure(std::string_view what, const std::string& path, int err) {
  return Error{std::string(what) + path + " with error: " + os_error_text(err)};
}

// The file a descriptor refers to, as the kernel names it now.
std::optional<std::string> path_of_descriptor(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  if (n <= 0 || static_cast<size_t>(n) >= target.size()) return std::nullopt;
  target.resize(static_cast<size_t>(n));
  return target;
}

// Writes all of `bytes` from the start of the file, whatever its offset.
int write_all_at_start(int fd, std::string_view bytes) {
  off_t at = 0;
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
    at += n;
  }
  return 0;
}

// Reads the whole file from its start, whatever its offset; 0 or an errno.
int read_all_from_start(int fd, std::string& bytes) {
  bytes.clear();
  char buffer[1 << 16];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.append(buffer, static_cast<size_t>(n));
    at += n;
  }
}

bool reservation_unsupported(int err) { return err == EOPNOTSUPP || err == ENOSYS || err == EINVAL || err == ENODEV; }

// Puts the old text back after a failed rewrite; 0 or an errno value.
int put_back(int fd, std::string_view old_text) {
  if (int err = write_all_at_start(fd, old_text)) return err;
  if (::ftruncate(fd, static_cast<off_t>(old_text.size())) != 0) return errno;
  return ::fsync(fd) == 0 ? 0 : errno;
}

void copy_extended_attributes(int from, int to) {
  const ssize_t size = ::flistxattr(from, nullptr, 0);
  if (size <= 0) return;
  std::vector<char> names(static_cast<size_t>(size));
  const ssize_t listed = ::flistxattr(from, names.data(), names.size());
  if (listed <= 0) return;
  std::vector<char> value;
  for (size_t i = 0; i < static_cast<size_t>(listed);) {
    const char* name = names.data() + i;
    i += std::char_traits<char>::length(name) + 1;
    const ssize_t length = ::fgetxattr(from, name, nullptr, 0);
    if (length < 0) continue;
    value.resize(static_cast<size_t>(length));
    const ssize_t got = ::fgetxattr(from, name, value.data(), value.size());
    // Attributes the file system or the process may not set (security
    // labels without the right, say) stay behind; the text still lands.
    if (got >= 0) (void)::fsetxattr(to, name, value.data(), static_cast<size_t>(got), 0);
  }
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A rename sets the change time of the file it moves, so once the file has
// been swapped away only its length and modification time can speak.
bool same_times(const struct stat& a, const struct stat& b, bool moved = false) {
  return a.st_size == b.st_size && same_time(a.st_mtim, b.st_mtim) && (moved || same_time(a.st_ctim, b.st_ctim));
}

bool earlier(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

Error changed_on_disk(const std::string& path) {
  return Error{std::string(kChangedOnDisk) + path, std::string(kChangedOnDiskCode), {{"path", path}}};
}

// The file a save's base was compared with, kept open: the save replaces
// that very file or nothing. Its identity and times stand in for a second
// reading of its text right before the replacement.
struct Seen {
  UniqueFd fd;  // read-only
  struct stat status {};
  std::string digest;  // the base it was found to hold
  // Changed within the clock tick it was looked at in: a change right after
  // may leave its times as they were, so only its text can tell.
  bool racy = false;
};

std::string digest_of_descriptor(int fd, int& err) {
  g_autoptr(GChecksum) checksum = g_checksum_new(G_CHECKSUM_SHA256);
  char buffer[1 << 16];
  err = 0;
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return {};
    }
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(buffer), n);
    at += n;
  }
  return g_checksum_get_string(checksum);
}

// Opens what `name` holds and compares its text with `digest`: whether it
// holds that text, `seen` then describing it.
Result<bool> look(int folder, const std::string& name, const std::string& digest, const std::string& path, Seen& seen) {
  seen.fd.reset(::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (!seen.fd.valid()) {
    if (errno == ENOENT) return false;
    return failure(kOpenFailed, path, errno);
  }
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  if (::fstat(seen.fd.get(), &seen.status) != 0) return failure(kOpenFailed, path, errno);
  seen.racy = !earlier(seen.status.st_ctim, now) || !earlier(seen.status.st_mtim, now);
  int err = 0;
  const std::string found = digest_of_descriptor(seen.fd.get(), err);
  if (err != 0) return failure(kReadFailed, path, err);
  seen.digest = digest;
  return found == digest;
}

// Whether the file seen is as it was when its text was compared. Once it has
// been swapped away from its name (`moved`) only its identity and times
// count: reading it again would hold the swap open for as long, and another
// program could take the new text for the file's meanwhile.
bool unchanged(const Seen& seen, bool moved = false) {
  struct stat now {};
  if (::fstat(seen.fd.get(), &now) != 0 || !same_times(now, seen.status, moved)) return false;
  if (!seen.racy || moved) return true;
  int err = 0;
  return digest_of_descriptor(seen.fd.get(), err) == seen.digest && err == 0;
}

// Whether `name` still holds the file seen, unchanged.
bool still_holds(int folder, const std::string& name, const Seen& seen) {
  struct stat named {};
  if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return same_file(named, seen.status) && unchanged(seen);
}

// Rewrites a file a rename must not replace, in place, so that no failure
// and no crash loses its text: a complete copy of the old text goes into
// the journal first (flushed), the new length is reserved without changing
// the file's size (a crash leaves no run of NUL bytes at its end), then the
// new text is written, the file cut to its length and flushed. On any
// failure the old text is put back; the copy goes once the file is whole.
Result<void> write_in_place(int fd, const std::string& board, std::string_view bytes, const std::string& path,
                            const SaveJournal& journal, const Seen* seen) {
  UniqueFd own_reader;
  int reader = seen ? seen->fd.get() : -1;
  if (reader < 0) {
    // The same file, whatever its name holds by now, and readable.
    own_reader.reset(::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!own_reader.valid()) return failure(kOpenFailed, path, errno);
    reader = own_reader.get();
  }
  std::string old_text;
  if (int err = read_all_from_start(reader, old_text)) return failure(kReadFailed, path, err);
  // Compared with the base right before anything is written: the text kept
  // is the text the page knew.
  if (seen && sha256_hex(old_text) != seen->digest) return changed_on_disk(path);
  if (old_text == bytes) return {};

  Result<std::unique_ptr<SaveJournal::Copy>> kept = journal.keep_copy(board, old_text, bytes);
  if (!kept) return Error{std::string(kWriteFailed) + path + " with error: " + kept.error()};
  std::unique_ptr<SaveJournal::Copy> copy = std::move(kept).value();

  // The kernel's fallocate, unlike posix_fallocate, never falls back to
  // writing (which needs a readable descriptor, and fails on FUSE, ramfs
  // and ext2 with EBADF); where the file system cannot reserve, the write
  // simply goes ahead, and a full disk shows in it instead.
  if (bytes.size() > old_text.size() &&
      ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes.size())) != 0 &&
      !reservation_unsupported(errno)) {
    return failure(kWriteFailed, path, errno);
  }
  int err = write_all_at_start(fd, bytes);
  if (err == 0 && ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) err = errno;
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (err == 0) return {};
  if (int lost = put_back(fd, old_text)) {
    if (copy) copy->keep();
    logging::log(logging::Level::kError, kLogTarget,
                 "could not put the old text of " + board + " back after a failed save (" + os_error_text(lost) + ")" +
                     (copy ? "; it is kept in " + copy->path() : ""));
  }
  return failure(kWriteFailed, path, err);
}

enum class Replaced { kDone, kInPlace };

bool exchange_unsupported(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

// Swaps the new file in for `seen`, atomically where the file system can:
// what the swap displaced must be the very file seen, unchanged, or the
// swap is undone and the save answers that the file changed. Elsewhere the
// check comes right before a plain rename.
Result<Replaced> swap_in(ReplacementFile& temporary, int folder, const std::string& name, const std::string& path,
                         const Seen& seen, const struct stat& ours, const std::string& board,
                         const SaveJournal& journal) {
  if (!still_holds(folder, name, seen)) return changed_on_disk(path);
  int err = temporary.exchange_with(name);
  if (exchange_unsupported(err)) err = temporary.rename_over(name);
  // A folder that lets the file be written but not renamed over.
  if (err == EBUSY || err == EPERM || err == EACCES) return Replaced::kInPlace;
  if (err != 0) return failure(kWriteFailed, path, err);
  if (!temporary.named()) return Replaced::kDone;  // renamed over it
  struct stat displaced {};
  if (temporary.status(displaced) == 0 && same_file(displaced, seen.status) && unchanged(seen, true)) {
    (void)temporary.drop_displaced();
    return Replaced::kDone;
  }
  // Another program's file came in between the check and the swap: it
  // goes back under its name, and ours away.
  struct stat back {};
  if (temporary.exchange_with(name) != 0 || temporary.status(back) != 0 || !same_file(back, ours)) {
    // Not ours under our name any more: another save of the other
    // program's, made while our text stood under the board's name. It may
    // hold a line the board's file now lacks, so it goes where nothing
    // sweeps it and the log says where; our temporary name leaves the
    // user's folder.
    std::string theirs;
    Result<std::string> kept = Error{"nothing to keep"};
    if (temporary.read_named(theirs) == 0) kept = journal.keep_displaced(board, theirs);
    if (kept && !kept.value().empty()) {
      temporary.discard();
      logging::log(logging::Level::kError, kLogTarget,
                   "another program replaced " + path + " twice during a save; one of its saves is kept in " +
                       kept.value());
      // Said to the page too, which tells the user where it is.
      Error refusal = changed_on_disk(path);
      refusal.message += std::string(kKeptAside) + kept.value();
      refusal.data["kept"] = kept.value();
      return refusal;
    } else {
      temporary.let_go();
      logging::log(logging::Level::kError, kLogTarget,
                   "another program replaced " + path + " twice during a save; one of its saves is left beside it" +
                       (kept ? std::string() : " (" + kept.error() + ")"));
    }
  } else {
    // Until the swap back, our text stood under the name: a program that
    // read it then read a text that was never saved. Said, so that a save
    // lost that way can be traced to its moment.
    logging::log(logging::Level::kInfo, kLogTarget,
                 "another program's save of " + path + " came in during ours; it is back under its name");
  }
  return changed_on_disk(path);
}

// Writes a temporary file beside the target and renames it over the target.
// `original` is the target's descriptor and status, absent for a new file.
// With `seen`, the target must still be that file, unchanged, when it is
// replaced.
Result<Replaced> replace_through_rename(int folder, const std::string& name, std::string_view bytes,
                                        const std::string& path, const UniqueFd* original,
                                        const struct stat* status, NameNotes* notes, const SaveJournal& journal,
                                        const std::string& board, const Seen* seen, bool allow_unnamed = true) {
  ReplacementFile temporary;
  // A new file gets the usual 0666 less the umask; a replacement starts
  // private and takes the original's mode once it is complete.
  if (int err = temporary.open(folder, original ? 0600 : 0666, allow_unnamed, notes)) {
    if (original && (err == EACCES || err == EPERM || err == EROFS)) return Replaced::kInPlace;
    return original ? failure(kWriteFailed, path, err) : failure(kOpenFailed, path, err);
  }
  if (original) {
    struct stat created {};
    if (::fstat(temporary.fd(), &created) == 0 &&
        (created.st_uid != status->st_uid || created.st_gid != status->st_gid) &&
        ::fchown(temporary.fd(), status->st_uid, status->st_gid) != 0) {
      // The new file would change hands: keep the old one and write into it.
      return Replaced::kInPlace;
    }
    if (::fchmod(temporary.fd(), status->st_mode & 07777) != 0) return Replaced::kInPlace;
    copy_extended_attributes(original->get(), temporary.fd());
  }
  if (int err = temporary.write(bytes)) return failure(kWriteFailed, path, err);
  if (!temporary.named() && temporary.name() != 0) {
    // Some file systems make unnamed files they cannot name; a named one
    // then, written afresh.
    return replace_through_rename(folder, name, bytes, path, original, status, notes, journal, board, seen, false);
  }
  struct stat ours {};
  if (::fstat(temporary.fd(), &ours) != 0) return failure(kWriteFailed, path, errno);
  if (int err = temporary.close()) return failure(kWriteFailed, path, err);
  if (seen) return swap_in(temporary, folder, name, path, *seen, ours, board, journal);
  if (int err = temporary.rename_over(name)) {
    if (original && (err == EBUSY || err == EPERM || err == EACCES)) return Replaced::kInPlace;
    return failure(kWriteFailed, path, err);
  }
  return Replaced::kDone;
}

struct Target {
  std::string folder;
  std::string name;
};

// Where a write to `path` lands: links followed as the scope follows them,
// the folder in canonical form (as far as it exists).
std::optional<Target> target_of(const std::string& path) {
  std::optional<std::string> resolved = resolve_for_matching(path);
  if (!resolved || resolved->empty()) return std::nullopt;
  const std::string real = canonical_or_nearest(*resolved);
  const size_t slash = real.rfind('/');
  if (slash == std::string::npos || slash + 1 == real.size()) return std::nullopt;
  return Target{slash == 0 ? "/" : real.substr(0, slash), real.substr(slash + 1)};
}

// Reads to the end, handing each piece on; 0 or the errno of the failure.
template <typename Sink>
int read_all(int fd, Sink&& sink) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    sink(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  g_autofree char* digest =
      g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  return digest;
}

// Without O_NONBLOCK, opening a FIFO waits for the other end for ever: the
// worker would hang, and the program with it when it ends. On regular files
// and folders the flag changes nothing.
Result<std::string> read_file(const std::string& path, const PathCheck& allowed) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return failure(kOpenFailed, path, errno);
  if (allowed) {
    std::optional<std::string> real = path_of_descriptor(fd.get());
    if (!real || !allowed(*real)) return forbidden_path(path);
  }
  std::string bytes;
  struct stat info {};
  if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    bytes.reserve(static_cast<size_t>(info.st_size));
  }
  const int err = read_all(fd.get(), [&](const char* piece, size_t size) { bytes.append(piece, size); });
  if (err != 0) return failure(kReadFailed, path, err);
  return bytes;
}

Result<void> write_file(const std::string& path, std::string_view bytes, const PathCheck& allowed,
                        const std::optional<std::string>& base_sha256, const SaveJournal* journal) {
  static const SaveJournal kNoJournal;
  const SaveJournal& kept = journal ? *journal : kNoJournal;
  for (int attempt = 0; attempt < kResolveAttempts; ++attempt) {
    std::optional<Target> target = target_of(path);
    if (!target) return forbidden_path(path);
    UniqueFd folder(::open(target->folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return failure(kOpenFailed, path, errno);
    // A folder on the way swapped for a link since the path was resolved.
    if (path_of_descriptor(folder.get()) != target->folder) continue;
    const std::string board = join_path(target->folder, target->name);
    if (allowed && !allowed(board)) return forbidden_path(path);
    std::optional<Seen> seen;
    if (base_sha256) {
      seen.emplace();
      Result<bool> unchanged_text = look(folder.get(), target->name, *base_sha256, path, *seen);
      if (!unchanged_text) return unchanged_text.failure();
      if (!unchanged_text.value()) return changed_on_disk(path);
    }

    // Opening for writing first asks the same questions an in-place write
    // would (a locked file, a FIFO without a reader, a folder), with the
    // same answers; it neither creates nor truncates.
    UniqueFd file(::openat(folder.get(), target->name.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    if (!file.valid()) {
      const int err = errno;
      if (err == ELOOP) continue;  // the name became a link since it was resolved
      if (err != ENOENT) return failure(kOpenFailed, path, err);
      std::unique_ptr<NameNotes> notes = kept.notes_for(target->folder);
      Result<Replaced> created = replace_through_rename(folder.get(), target->name, bytes, path, nullptr, nullptr,
                                                        notes.get(), kept, board, nullptr);
      if (!created) return created.failure();
      return {};
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return failure(kOpenFailed, path, errno);
    // The name was given another file between the look and the open.
    if (seen && !same_file(status, seen->status)) return changed_on_disk(path);
    bool in_place = !S_ISREG(status.st_mode) || status.st_nlink > 1;
    if (!in_place) {
      std::unique_ptr<NameNotes> notes = kept.notes_for(target->folder);
      Result<Replaced> replaced = replace_through_rename(folder.get(), target->name, bytes, path, &file, &status,
                                                         notes.get(), kept, board, seen ? &*seen : nullptr);
      if (!replaced) return replaced.failure();
      in_place = replaced.value() == Replaced::kInPlace;
    }
    if (in_place) {
      if (!S_ISREG(status.st_mode)) {
        // Not a text file's content to keep a copy of (a device, say).
        if (int err = write_all(file.get(), bytes)) return failure(kWriteFailed, path, err);
      } else if (Result<void> written = write_in_place(file.get(), board, bytes, path, kept, seen ? &*seen : nullptr);
                 !written) {
        return written;
      }
    }
    if (int err = file.close()) return failure(kWriteFailed, path, err);
    return {};
  }
  return forbidden_path(path);
}

}  // namespace corvel::fs
