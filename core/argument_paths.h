// Files named on the command line, of this launch or of a later one, turned
// into the path list the page receives as the `files-to-open` event.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace corvel::command_line {

inline constexpr char kFilesToOpenEvent[] = "files-to-open";

// The process's working directory as the system reports it (bytes, not
// necessarily UTF-8); none when it cannot be determined, for instance
// because the directory was removed.
std::optional<std::string> current_directory();

// One path per argument after the program path, in order, duplicates kept.
// Relative arguments are joined to `cwd` (the process's own directory when
// none is given) without normalising; the result is the canonical path when
// the system can resolve it, and the joined path otherwise. An empty base
// directory leaves relative arguments as given, so they can only resolve
// against this process's directory.
std::vector<std::string> resolve_argument_paths(const std::vector<std::string>& argv,
                                                std::optional<std::string> cwd);

}  // namespace corvel::command_line
