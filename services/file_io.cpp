#include "file_io.h"

#include <fcntl.h>
#include <glib.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "files.h"
#include "fs_scope.h"
#include "paths.h"
#include "unique_fd.h"

namespace corvel::fs {
namespace {

constexpr std::string_view kOpenFailed = "failed to open file at path: ";
constexpr std::string_view kReadFailed = "failed to read file as text at path: ";
constexpr std::string_view kWriteFailed = "failed to write bytes to file at path: ";
// Links swapped under a save again and again: give up rather than chase them.
constexpr int kResolveAttempts = 3;

Error failure(std::string_view what, const std::string& path, int err) {
  return Error{std::string(what) + path + " with error: " + os_error_text(err)};
}

Error forbidden(const std::string& path) { return Error{std::string(kForbiddenPath) + path}; }

// The file a descriptor refers to, as the kernel names it now.
std::optional<std::string> path_of_descriptor(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  if (n <= 0 || static_cast<size_t>(n) >= target.size()) return std::nullopt;
  target.resize(static_cast<size_t>(n));
  return target;
}

// The careful in-place rewrite, for files a rename must not replace. The
// kernel's fallocate, unlike posix_fallocate, never falls back to writing
// (which needs a readable descriptor, and fails on FUSE, ramfs and ext2 with
// EBADF): where the file system cannot reserve, the write simply goes ahead.
Result<void> write_in_place(int fd, std::string_view bytes, const std::string& path) {
  const off_t length = static_cast<off_t>(bytes.size());
  if (length > 0 && ::fallocate(fd, 0, 0, length) != 0) {
    const int err = errno;
    if (err != EOPNOTSUPP && err != ENOSYS && err != EINVAL && err != ENODEV) return failure(kWriteFailed, path, err);
  }
  if (int err = write_all(fd, bytes)) return failure(kWriteFailed, path, err);
  if (::ftruncate(fd, length) != 0) return failure(kWriteFailed, path, errno);
  if (::fsync(fd) != 0) return failure(kWriteFailed, path, errno);
  return {};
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

enum class Replaced { kDone, kInPlace };

Result<bool> holds(int folder, const std::string& name, const std::string& digest, const std::string& path);

// Writes a temporary file beside the target and renames it over the target.
// `original` is the target's descriptor and status, absent for a new file.
// With `base_sha256`, the target must still hold that text right before the
// rename.
Result<Replaced> replace_through_rename(int folder, const std::string& name, std::string_view bytes,
                                        const std::string& path, const UniqueFd* original,
                                        const struct stat* status, bool allow_unnamed = true,
                                        const std::string* base_sha256 = nullptr) {
  ReplacementFile temporary;
  // A new file gets the usual 0666 less the umask; a replacement starts
  // private and takes the original's mode once it is complete.
  if (int err = temporary.open(folder, original ? 0600 : 0666, allow_unnamed)) {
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
    return replace_through_rename(folder, name, bytes, path, original, status, false, base_sha256);
  }
  if (int err = temporary.close()) return failure(kWriteFailed, path, err);
  // Writing and flushing take a while, on a busy disk tens of milliseconds,
  // and another program's save in that time would be renamed over: the
  // compare is made again right before the rename, which leaves the rename's
  // own instant.
  if (base_sha256) {
    Result<bool> unchanged = holds(folder, name, *base_sha256, path);
    if (!unchanged) return Error{unchanged.error()};
    if (!unchanged.value()) return Error{std::string(kChangedOnDisk) + path};
  }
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

// Whether the file at `name` still holds the text of `digest`.
Result<bool> holds(int folder, const std::string& name, const std::string& digest, const std::string& path) {
  UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (!fd.valid()) {
    if (errno == ENOENT) return false;
    return failure(kOpenFailed, path, errno);
  }
  g_autoptr(GChecksum) checksum = g_checksum_new(G_CHECKSUM_SHA256);
  const int err = read_all(fd.get(), [&](const char* piece, size_t size) {
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(piece), static_cast<gssize>(size));
  });
  if (err != 0) return failure(kReadFailed, path, err);
  return digest == g_checksum_get_string(checksum);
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
    if (!real || !allowed(*real)) return forbidden(path);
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
                        const std::optional<std::string>& base_sha256) {
  for (int attempt = 0; attempt < kResolveAttempts; ++attempt) {
    std::optional<Target> target = target_of(path);
    if (!target) return forbidden(path);
    UniqueFd folder(::open(target->folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return failure(kOpenFailed, path, errno);
    // A folder on the way swapped for a link since the path was resolved.
    if (path_of_descriptor(folder.get()) != target->folder) continue;
    if (allowed && !allowed(join_path(target->folder, target->name))) return forbidden(path);
    if (base_sha256) {
      Result<bool> unchanged = holds(folder.get(), target->name, *base_sha256, path);
      if (!unchanged) return Error{unchanged.error()};
      if (!unchanged.value()) return Error{std::string(kChangedOnDisk) + path};
    }

    // Opening for writing first asks the same questions an in-place write
    // would (a locked file, a FIFO without a reader, a folder), with the
    // same answers; it neither creates nor truncates.
    UniqueFd file(::openat(folder.get(), target->name.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    if (!file.valid()) {
      const int err = errno;
      if (err == ELOOP) continue;  // the name became a link since it was resolved
      if (err != ENOENT) return failure(kOpenFailed, path, err);
      Result<Replaced> created = replace_through_rename(folder.get(), target->name, bytes, path, nullptr, nullptr);
      if (!created) return Error{created.error()};
      return {};
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return failure(kOpenFailed, path, errno);
    bool in_place = !S_ISREG(status.st_mode) || status.st_nlink > 1;
    if (!in_place) {
      Result<Replaced> replaced = replace_through_rename(folder.get(), target->name, bytes, path, &file, &status,
                                                         true, base_sha256 ? &*base_sha256 : nullptr);
      if (!replaced) return Error{replaced.error()};
      in_place = replaced.value() == Replaced::kInPlace;
    }
    if (in_place) {
      if (Result<void> written = write_in_place(file.get(), bytes, path); !written) return written;
    }
    if (int err = file.close()) return failure(kWriteFailed, path, err);
    return {};
  }
  return forbidden(path);
}

}  // namespace corvel::fs
