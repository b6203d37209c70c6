// Files named on the command line, of this launch or of a later one, turned
// into the path list the page receives as the `files-to-open` event.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvel {

class Bridge;

namespace command_line {

inline constexpr char kFilesToOpenEvent[] = "files-to-open";

// The process's working directory as the system reports it (bytes, not
// necessarily UTF-8); none when it cannot be determined, for instance
// because the directory was removed.
std::optional<std::string> current_directory();

// The bytes as UTF-8 text: every maximal ill-formed sequence becomes one
// U+FFFD, the way the page's own decoder does it.
std::string lossy_utf8(std::string_view bytes);

// One path per argument after the program path, in order, duplicates kept.
// Relative arguments are joined to `cwd` (the process's own directory when
// none is given) without normalising; the result is the canonical path when
// the system can resolve it, and the joined path otherwise. An empty base
// directory leaves relative arguments as given, so they can only resolve
// against this process's directory.
std::vector<std::string> resolve_argument_paths(const std::vector<std::string>& argv,
                                                std::optional<std::string> cwd);

// ["/a", "/b"]: each path quoted, with backslash escapes for quotes,
// backslashes and control characters.
std::string debug_list(const std::vector<std::string>& paths);

// Resolves the launch's own arguments now and holds the list until the page
// first listens to `files-to-open`; then announces it on standard output
// and emits it. Once per process: a reloaded page gets nothing more.
void deliver_on_first_listen(Bridge& bridge, const std::vector<std::string>& arguments);

}  // namespace command_line
}  // namespace corvel
