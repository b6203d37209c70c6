// Which paths the file commands may touch: glob patterns from the permission
// list, widened at run time by the files and folders the user picks in the
// dialogs. Here rather than with the file commands because the dialogs widen
// it and the opener answers to it as well.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace corvel {

inline constexpr std::string_view kUnsafePathError =
    "Unsafe PathBuf: cannot traverse directory, rewrite the path without the use of `../`";

// What every command that answers to the scope says of a path outside it:
// this text and the path, coded kForbiddenPathCode with the path as "path".
inline constexpr std::string_view kForbiddenPath = "forbidden path: ";
inline constexpr std::string_view kForbiddenPathCode = "forbidden-path";
Error forbidden_path(std::string_view path);

// Shell-style glob match of a whole path.
//   - `*`, `?` and bracket classes (`[abc]`, `[a-z]`, `[!x]` or `[^x]`) stay
//     inside one path component; `?` and a class take one UTF-8 character.
//   - `**` as a whole component takes any number of whole components, none
//     included, the empty one before a leading "/" included.
//   - No wildcard takes a "." that starts a component: a hidden component is
//     matched only by a pattern component that starts with a literal ".".
//   - ASCII letters compare case-insensitively, nothing else does.
//   - A backslash makes the next pattern character literal ("\/" is still a
//     separator, since only a separator can match "/").
// Runs in O(pattern x path) time at worst, never exponentially.
bool glob_match(std::string_view pattern, std::string_view path);

struct CompiledGlob;

// A pattern parsed once, for matching against many paths.
class GlobPattern {
 public:
  explicit GlobPattern(std::string_view pattern);
  bool matches(std::string_view path) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::shared_ptr<const CompiledGlob> compiled_;
};

// The pattern that matches exactly `path` and nothing else.
std::string escape_glob(std::string_view path);

// Repeated separators, "." components and a trailing separator removed;
// purely textual. "" stays "", "/" stays "/".
std::string normalize_lexically(std::string_view path);

// The path as the scope sees it: a symbolic link is replaced by its target
// (one level; a relative target counts from the link's folder), then an
// existing path by its canonical absolute form, a missing one by its lexical
// normal form. nullopt when the path, or what it resolves to, is not UTF-8:
// such a path is inside no scope.
std::optional<std::string> resolve_for_matching(std::string_view path);

// The canonical form of a path that may not exist yet: its nearest existing
// ancestor canonicalized, the rest appended as given (lexically normalised).
std::string canonical_or_nearest(std::string_view path);

// True when any component of the path is exactly "..".
bool has_parent_component(std::string_view path);

struct Scope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

// Files and folders the user chose in a dialog during this run. The dialogs
// add to it while the file commands read it, from different threads.
class RuntimeAllowList {
 public:
  // The file itself, as given and in canonical form.
  void allow_file(std::string_view path);
  // The folder plus what is directly inside it, or everything below it when
  // `recursive`, as given and in canonical form. The wildcard part still keeps
  // out hidden entries; only the exact folder path may itself be hidden.
  void allow_directory(std::string_view path, bool recursive);
  // Whether a path (already in the form to be matched) is covered.
  bool allows(std::string_view matched_path) const;

 private:
  void add(std::vector<GlobPattern> patterns);

  mutable std::mutex mutex_;
  std::vector<GlobPattern> patterns_;
};

// Whether a file command with `command_scope` may touch `path`. Patterns and
// the runtime list see the resolved path (so a link is judged by the file it
// reaches now); a deny pattern matching the resolved or the given form wins.
bool in_scope(const Scope& command_scope, const RuntimeAllowList& runtime, std::string_view path);

// The same judgement on a path already resolved (the real path of an opened
// file, say), without asking the file system again; `given` is the path as
// the request spelled it, for the deny patterns.
bool scope_allows(const Scope& command_scope, const RuntimeAllowList& runtime, std::string_view resolved,
                  std::string_view given);

}  // namespace corvel
