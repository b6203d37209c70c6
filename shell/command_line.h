// The launch's own command line: its few options, answered before anything
// else starts, and its files, held for the page until it listens.
#pragma once

#include <string>
#include <vector>

#include "argument_paths.h"

namespace corvel {

class Bridge;

namespace command_line {

// What the launch's arguments ask for. Anything that is not the program's
// own business (help, version, a mistyped option) is answered here, before
// a display, the session bus or the log is touched, so a terminal or a
// packaging script gets an answer on a machine with neither.
struct Launch {
  enum class Action { kRun, kHelp, kVersion, kUsageError };
  Action action = Action::kRun;
  // kRun: the program path, then every file argument in order, "--"
  // removed. This is the list a later launch hands over as it stands, so
  // the running instance never reads options in it.
  std::vector<std::string> arguments;
  // kUsageError: one line naming the offending option.
  std::string error;
};

// Exit status of a usage error, as for other command-line tools.
inline constexpr int kUsageErrorStatus = 2;

// Options may stand anywhere before "--"; everything after it is a file,
// and so is "-" alone. An unknown option fails the whole command line,
// whatever else it names; --help wins over --version.
Launch parse_arguments(const std::vector<std::string>& argv);

// The texts of --help and --version, each ending with a line end.
std::string help_text();
std::string version_text();

// Resolves the launch's own arguments now and holds the list until the page
// first listens to `files-to-open`; then announces it on standard output
// and emits it. Once per process: a reloaded page gets nothing more.
void deliver_on_first_listen(Bridge& bridge, const std::vector<std::string>& arguments);

}  // namespace command_line
}  // namespace corvel
