// Writing to descriptors and replacing files whole: the one write loop and
// the one atomic replacement every layer uses.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "unique_fd.h"

namespace corvel {

// Writes all of `bytes` at the descriptor's offset, through short writes and
// interrupted calls; 0 or the errno of the failure.
int write_all(int fd, std::string_view bytes);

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
  // rename), with `mode` less the umask; 0 or an errno value.
  int open(int folder, mode_t mode, bool allow_unnamed = true);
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
  // Removes it, if named; an unnamed one goes with its descriptor.
  void discard();

 private:
  int folder_ = -1;
  UniqueFd fd_;
  std::string name_;  // empty while unnamed
};

// Replaces the file at `path` (a link there is replaced, not followed) with
// `bytes` through a ReplacementFile, which gets `mode` less the umask: for
// files of the program's own, which nobody else shares. 0 or an errno value.
int replace_file(const std::string& path, std::string_view bytes, mode_t mode);

}  // namespace corvel
