#include "files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace corvel {
namespace {

// Tries at a fresh name before giving up on a folder full of our names.
constexpr int kNameAttempts = 100;

// Unique within the process; O_EXCL (or the link's refusal) settles a clash
// with another process. No lock taken, so a child forked mid-write is safe.
std::string temporary_name() {
  static std::atomic<unsigned> counter{0};
  return std::string(kTemporaryPrefix) + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) +
         std::string(kTemporarySuffix);
}

// Tries fresh names until `take` makes a file of one (false, with errno
// set, when it cannot); the name then goes into `taken`. Each name is noted
// before it is tried, so that no moment leaves a name unnoted. 0 or an
// errno value.
template <typename Take>
int take_fresh_name(std::string& taken, NameNotes* notes, Take&& take) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string name = temporary_name();
    if (notes) notes->taking(name);
    if (take(name)) {
      taken = std::move(name);
      return 0;
    }
    const int err = errno;
    if (notes) notes->dropped(name);
    if (err != EEXIST) return err;
  }
  return EEXIST;
}

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

std::optional<pid_t> temporary_name_owner(std::string_view name) {
  if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) return std::nullopt;
  name.remove_prefix(kTemporaryPrefix.size());
  name.remove_suffix(kTemporarySuffix.size());
  const size_t dash = name.find('-');
  if (dash == std::string_view::npos || !all_digits(name.substr(0, dash)) || !all_digits(name.substr(dash + 1)) ||
      dash > 9) {
    return std::nullopt;
  }
  return static_cast<pid_t>(std::stol(std::string(name.substr(0, dash))));
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

int ReplacementFile::open(int folder, mode_t mode, bool allow_unnamed, NameNotes* notes) {
  folder_ = folder;
  notes_ = notes;
  if (allow_unnamed) {
    fd_.reset(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    if (fd_.valid()) {
      (void)::flock(fd_.get(), LOCK_EX | LOCK_NB);
      return 0;
    }
    // Where the file system or the kernel has no unnamed files, a name.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) return errno;
  }
  const int err = take_fresh_name(name_, notes_, [&](const std::string& name) {
    fd_.reset(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    return fd_.valid();
  });
  // Where the file system has no locks the sweep goes by the process id.
  if (err == 0) (void)::flock(fd_.get(), LOCK_EX | LOCK_NB);
  return err;
}

int ReplacementFile::write(std::string_view bytes) {
  if (int err = write_all(fd_.get(), bytes)) return err;
  return ::fsync(fd_.get()) == 0 ? 0 : errno;
}

int ReplacementFile::name() {
  const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
  return take_fresh_name(name_, notes_, [&](const std::string& name) {
    return ::linkat(AT_FDCWD, self.c_str(), folder_, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
  });
}

int ReplacementFile::rename_over(const std::string& target) {
  if (::renameat(folder_, name_.c_str(), folder_, target.c_str()) != 0) {
    const int err = errno;
    discard();
    return err;
  }
  if (notes_) notes_->dropped(name_);
  name_.clear();
  (void)::fsync(folder_);
  return 0;
}

int ReplacementFile::exchange_with(const std::string& target) {
  return ::renameat2(folder_, name_.c_str(), folder_, target.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

int ReplacementFile::status(struct stat& out) const {
  return ::fstatat(folder_, name_.c_str(), &out, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int ReplacementFile::read_named(std::string& out) const {
  out.clear();
  UniqueFd fd(::openat(folder_, name_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.valid()) return errno;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    out.append(buffer, static_cast<size_t>(n));
  }
}

int ReplacementFile::drop_displaced() {
  const int err = ::unlinkat(folder_, name_.c_str(), 0) == 0 ? 0 : errno;
  if (err == 0 || err == ENOENT) {
    if (notes_) notes_->dropped(name_);
    name_.clear();
  }
  (void)::fsync(folder_);
  return err;
}

void ReplacementFile::discard() {
  if (!name_.empty()) {
    (void)::unlinkat(folder_, name_.c_str(), 0);
    if (notes_) notes_->dropped(name_);
  }
  name_.clear();
}

void ReplacementFile::let_go() {
  if (!name_.empty() && notes_) notes_->dropped(name_);
  name_.clear();
}

int replace_file(const std::string& path, std::string_view bytes, mode_t mode) {
  const size_t slash = path.rfind('/');
  const std::string folder_path = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  UniqueFd folder(::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return errno;
  for (const bool allow_unnamed : {true, false}) {
    ReplacementFile file;
    if (int err = file.open(folder.get(), mode, allow_unnamed)) return err;
    if (int err = file.write(bytes)) return err;
    // An unnamed file that cannot be named: a named one, written afresh.
    if (!file.named() && file.name() != 0) continue;
    if (int err = file.close()) return err;
    return file.rename_over(name);
  }
  return EIO;  // not reached: a named file needs no naming
}

}  // namespace corvel
