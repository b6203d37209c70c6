// Writing to descriptors and replacing files whole: the one write loop and
// the one atomic replacement every layer uses.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <optional>
#include <string_view>

#include "unique_fd.h"

namespace corvel {

// Writes all of `bytes` at the descriptor's offset, through short writes and
// interrupted calls; 0 or the errno of the failure.
int write_all(int fd, std::string_view bytes);

// The name a replacement file takes in the user's folder while it is
// written: hidden, beginning with ".~" and ending in ".tmp", the marks of a
// temporary file that sync clients (Dropbox, Nextcloud, Box, Insync) leave
// alone, with the writing process's id and a count.
inline constexpr std::string_view kTemporaryPrefix = ".~corvel-save-";
inline constexpr std::string_view kTemporarySuffix = ".tmp";
// The process id a name of that pattern carries; none for any other name.
std::optional<pid_t> temporary_name_owner(std::string_view name);

// Told of each name a replacement file is about to take in its folder, and
// of each it has let go of (renamed over the target, removed, or never
// made), so that a name a crash leaves behind can be found and removed.
class NameNotes {
 public:
  virtual ~NameNotes() = default;
  virtual void taking(const std::string& name) = 0;
  virtual void dropped(const std::string& name) = 0;
};

// A file's next content, written beside it in the same folder and renamed
// over it, so that the name holds the old file or the new one, whole,
// whatever happens meanwhile (a full disk, the process killed, the power
// cut). It is unnamed while it is written where the file system has such
// files, so that a write cut short leaves nothing behind, and named
// otherwise; dropped before the rename, it leaves nothing either.
class ReplacementFile {
 public:
  ReplacementFile() = default;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile() { discard(); }

  // Creates it in `folder` (a descriptor the caller keeps open until the
  // rename), with `mode` less the umask; 0 or an errno value. `notes`, if
  // given, outlives the file. It holds an exclusive flock(2) on its file
  // until it is closed, which tells a sweep that it is still being written.
  int open(int folder, mode_t mode, bool allow_unnamed = true, NameNotes* notes = nullptr);
  int fd() const { return fd_.get(); }
  bool named() const { return !name_.empty(); }
  // Writes the whole content and flushes it to the disk; 0 or an errno value.
  int write(std::string_view bytes);
  // Gives an unnamed file its name, just before the rename; 0 or an errno
  // value. Some file systems make unnamed files they cannot name.
  int name();
  // Closes it; 0 or an errno value: close() reports delayed write errors
  // (NFS, quotas), and for a replacement they count.
  int close() { return fd_.close(); }
  // Renames it over `target` in its folder, then flushes the folder so the
  // rename lasts (where the file system can: the content is whole either
  // way); 0 or an errno value, the file then removed.
  int rename_over(const std::string& target);
  // Swaps it with `target` in one step: the target's name then holds the new
  // text and this file's name what the target was. 0 or an errno value;
  // EINVAL, ENOSYS or EOPNOTSUPP where the file system cannot swap.
  int exchange_with(const std::string& target);
  // What this file's name holds now (after an exchange: what it displaced).
  int status(struct stat& out) const;
  // Reads what this file's name holds now into `out`; 0 or an errno value.
  int read_named(std::string& out) const;
  // After an exchange, once what it displaced is known to be the file that
  // was meant: removes that and flushes the folder. 0 or an errno value.
  int drop_displaced();
  // Removes it, if named; an unnamed one goes with its descriptor.
  void discard();
  // Forgets its name without removing what the name holds: another's file.
  void let_go();

 private:
  int folder_ = -1;
  NameNotes* notes_ = nullptr;
  UniqueFd fd_;
  std::string name_;  // empty while unnamed
};

// Replaces the file at `path` (a link there is replaced, not followed) with
// `bytes` through a ReplacementFile, which gets `mode` less the umask: for
// files of the program's own, which nobody else shares. 0 or an errno value.
int replace_file(const std::string& path, std::string_view bytes, mode_t mode);

}  // namespace corvel
