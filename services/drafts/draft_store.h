// Unsaved changes kept beside the program, not beside the board: the page
// hands over what it has not yet got into a board file (the open editor's
// fields, or the whole board after a save that failed), and it waits here,
// flushed, until a save has carried it into the file. Whatever ends the
// program, the next start finds it.
#pragma once

#include <cstdint>
#include <string>

#include "ipc.h"
#include "result.h"

namespace corvel::drafts {

// Kinds a board has at most one draft of each: the editor's fields are
// small and come often; a whole board comes only when a save did not land.
bool is_known_kind(const std::string& kind);

class DraftStore {
 public:
  // `folder` is created on the first draft, owner-only.
  explicit DraftStore(std::string folder) : folder_(std::move(folder)) {}

  // Keeps `draft` as the board's draft of `kind`, in place of the one
  // before; `seq` orders drafts across page loads.
  Result<void> put(const std::string& path, const std::string& kind, std::int64_t seq, const json& draft) const;
  // Drops the board's drafts numbered `up_to` or lower: a save carried them.
  Result<void> clear(const std::string& path, std::int64_t up_to) const;
  // The board's drafts, by kind: `{ "fields": { "seq", "draft" }, ... }`;
  // empty when there are none. A draft that cannot be read is left where it
  // is and named in the log, never handed on half.
  Result<json> take(const std::string& path) const;

  const std::string& folder() const { return folder_; }
  // Where the board's draft of `kind` is kept.
  std::string file_for(const std::string& path, const std::string& kind) const;

 private:
  std::string folder_;
};

}  // namespace corvel::drafts
