// Whole-file reads and crash-safe whole-file writes of board files.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"
#include "save_journal.h"

namespace corvel::fs {

// The answer to a save whose base is no longer what the file holds: this
// text and the path, coded kChangedOnDiskCode with the path as "path".
inline constexpr std::string_view kChangedOnDisk = "the file changed on disk since it was read: ";
inline constexpr std::string_view kChangedOnDiskCode = "changed-on-disk";
// Follows kChangedOnDisk and the path when another program's save, which our
// swap displaced and could not put back, was kept in the state folder; the
// kept file's path follows it, and is the refusal's "kept" as well.
inline constexpr std::string_view kKeptAside = "; another program's save of it is kept in ";

// Judges the real path of the file about to be read or written, on the
// thread that touches it, right before the bytes move: whatever was checked
// when the request arrived, a link swapped in since cannot redirect it.
using PathCheck = std::function<bool(const std::string& real_path)>;

// Reads the whole file; the error text is the one the command answers.
Result<std::string> read_file(const std::string& path, const PathCheck& allowed = {});

// Replaces the file's text so that it holds the old text or the new one,
// whole, whatever happens meanwhile (a full disk, the process killed, the
// power cut): the new text goes into a temporary file beside it, which is
// flushed and renamed over it with the old file's mode, owner and extended
// attributes. Where a rename would change what the file is (more than one
// hard link, an owner the process cannot give the new file, a folder it
// cannot create files in, something other than a regular file) it is
// rewritten in place instead: a copy of the old text is kept in `journal`
// first, and put back on any failure. A link is followed to the file it
// names; the link stays. A temporary name taken in the file's folder is
// noted in `journal`, so that a start after a crash can remove it.
//
// With `base_sha256` (lower-case hex), the save is a compare-and-swap: it
// goes ahead only while the file still holds the text of that digest, and
// otherwise writes nothing and answers kChangedOnDisk (also when the file is
// gone). The file compared is the file replaced: where the file system can
// swap two names in one step, the new file is swapped in and the swap
// undone if what it displaced is not that file, unchanged; elsewhere that
// is checked right before the rename.
Result<void> write_file(const std::string& path, std::string_view bytes, const PathCheck& allowed = {},
                        const std::optional<std::string>& base_sha256 = std::nullopt,
                        const SaveJournal* journal = nullptr);

// The digest write_file compares a base with.
std::string sha256_hex(std::string_view bytes);

}  // namespace corvel::fs
