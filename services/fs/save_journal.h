// What a save leaves outside the board's own file for a while, noted in the
// program's own state folder, so that the next start after a crash finds
// it: the old text of a file being rewritten in place, and the names of
// temporary files standing in the user's folders.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "files.h"
#include "result.h"
#include "unique_fd.h"

namespace corvel::fs {

class SaveJournal {
 public:
  // `folder` is the program's state folder (created owner-only when first
  // needed); empty keeps nothing on disk.
  explicit SaveJournal(std::string folder = {});
  const std::string& folder() const { return folder_; }

  // A complete copy of a file's text from before it is rewritten in place.
  class Copy {
   public:
    Copy() = default;
    Copy(const Copy&) = delete;
    Copy& operator=(const Copy&) = delete;
    // Removes the copy and its record, unless kept.
    ~Copy();
    // Leaves the copy for the user: the old text could not be put back.
    void keep() { kept_ = true; }
    const std::string& path() const { return copy_path_; }

   private:
    friend class SaveJournal;
    UniqueFd held_;  // its lock tells a start that the save is still running
    std::string copy_path_;
    std::string record_path_;
    bool kept_ = false;
  };

  // Writes and flushes a copy of `old_text`, the text of the file at
  // `board`, with a record of what the file is about to hold (`new_text`),
  // so that a start after a crash can tell a finished rewrite from one cut
  // short. Null when the journal keeps nothing on disk.
  Result<std::unique_ptr<Copy>> keep_copy(const std::string& board, std::string_view old_text,
                                          std::string_view new_text) const;

  // Keeps, flushed and owner-only, a text another program saved that a save
  // of ours displaced and could not put back under the board's name, where
  // no start sweeps it; answers the copy's path (empty when the journal
  // keeps nothing on disk).
  Result<std::string> keep_displaced(const std::string& board, std::string_view text) const;

  // Notes each temporary name a save takes in `folder_path`; null when the
  // journal keeps nothing on disk.
  std::unique_ptr<NameNotes> notes_for(const std::string& folder_path) const;

  // At start-up: removes the temporary files the saves of ended processes
  // left in the user's folders, and settles the copies of texts they were
  // rewriting in place (removed where the file holds the old or the new text
  // whole, kept and reported otherwise). Only this machine's processes are
  // judged, and only those that no longer run.
  void recover() const;

 private:
  std::string folder_;
};

}  // namespace corvel::fs
