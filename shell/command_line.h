// The launch's own command line: its few options, answered before anything
// else starts, and its files, held for the page until it listens.
#pragma once

#include <deque>
#include <functional>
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

// The lists of files later launches hand over, held while no page listens
// for them (the window not made yet, its page still loading or loading
// again) and handed on in the order taken once one does. Main thread.
class HandedFiles {
 public:
  using Send = std::function<void(const std::vector<std::string>& files)>;
  explicit HandedFiles(Send send) : send_(std::move(send)) {}

  // A later launch's list: sent at once while a page listens and nothing
  // older waits, held otherwise.
  void take(std::vector<std::string> files);
  // A page listens from now on: every held list goes, oldest first.
  void page_listens();
  // The page is gone (a reload, its process ended): lists wait for the next.
  void page_gone() { listening_ = false; }

  std::size_t held() const { return held_.size(); }

 private:
  Send send_;
  bool listening_ = false;
  std::deque<std::vector<std::string>> held_;
};

}  // namespace command_line
}  // namespace corvel
