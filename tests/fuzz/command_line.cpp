// The launch's own arguments through the option parser, before any of them
// is taken for a file.
//
// Input: one argument after the program path per line, bytes as they come.
//
// Invariants: a launch runs exactly when no argument before the first "--"
// looks like an option ("-" followed by anything); then its list is the
// program path, the arguments before "--" and every argument after it, in
// order, bytes unchanged. Only the four options there are (-h, --help, -V,
// --version) never make a usage error, and --help or -h among them always
// gives the help. A usage error is one line that names the program.
#include <string>
#include <vector>

#include "command_line.h"
#include "input.h"

namespace {

using corvel::fuzz::check;
namespace cl = corvel::command_line;

bool looks_like_option(const std::string& argument) { return argument.size() > 1 && argument[0] == '-'; }

bool known(const std::string& argument) {
  return argument == "-h" || argument == "--help" || argument == "-V" || argument == "--version";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  corvel::fuzz::Lines lines(data, size);
  // Arguments are C strings: they end at the first NUL.
  auto c_string = [](std::string_view line) { return std::string(line.substr(0, line.find('\0'))); };
  std::vector<std::string> argv{"/usr/bin/corvel"};
  while (!lines.done()) argv.push_back(c_string(lines.next()));

  std::vector<std::string> before;
  std::vector<std::string> after;
  bool separated = false;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    if (!separated && argv[i] == "--") {
      separated = true;
    } else {
      (separated ? after : before).push_back(argv[i]);
    }
  }
  bool any_option = false;
  bool only_known = true;
  bool asks_help = false;
  for (const std::string& argument : before) {
    if (!looks_like_option(argument)) continue;
    any_option = true;
    only_known = only_known && known(argument);
    asks_help = asks_help || argument == "-h" || argument == "--help";
  }

  const cl::Launch launch = cl::parse_arguments(argv);
  using Action = cl::Launch::Action;
  check((launch.action == Action::kRun) == !any_option, "ran with an option before \"--\", or not without one");
  if (launch.action == Action::kRun) {
    std::vector<std::string> expected{argv.front()};
    expected.insert(expected.end(), before.begin(), before.end());
    expected.insert(expected.end(), after.begin(), after.end());
    check(launch.arguments == expected, "the file list is not the arguments less \"--\"");
  } else {
    check(launch.arguments.empty(), "a launch that does not run kept arguments");
  }
  if (only_known && any_option) {
    check(launch.action != Action::kUsageError, "a usage error for known options: " + launch.error);
    check(launch.action == (asks_help ? Action::kHelp : Action::kVersion), "help and version mixed up");
  }
  if (launch.action == Action::kUsageError) {
    check(launch.error.starts_with("corvel: "), "a usage error that does not name the program");
    check(launch.error.find('\n') == std::string::npos, "a usage error of more than one line");
  } else {
    check(launch.error.empty(), "an error text without a usage error");
  }
  return 0;
}
