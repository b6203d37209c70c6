#include "command_line.h"

#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bridge.h"
#include "logging.h"
#include "text.h"

namespace corvel::command_line {
namespace {

constexpr std::string_view kLogTarget = "corvel::command_line";

}  // namespace

void deliver_on_first_listen(Bridge& bridge, const std::vector<std::string>& arguments) {
  std::optional<std::string> cwd = current_directory();
  if (!cwd && arguments.size() > 1) {
    logging::log(logging::Level::kWarn, kLogTarget,
                 "the working directory cannot be determined; relative file arguments stay as given");
  }
  struct Held {
    bool delivered = false;
    std::vector<std::string> files;
  };
  auto held = std::make_shared<Held>();
  held->files = resolve_argument_paths(arguments, cwd.value_or(std::string()));
  // The page listens once its script has run; an event sent before that
  // would find nobody and the files would be lost.
  bridge.on_page_listen([&bridge, held](const std::string& event) {
    if (event != kFilesToOpenEvent || held->delivered) return;
    held->delivered = true;
    std::vector<std::string> files = std::move(held->files);
    logging::write_stdout_line("app is ready");
    logging::write_stdout_line("setup " + debug_list(files));
    bridge.emit(kFilesToOpenEvent, json(files));
  });
}

}  // namespace corvel::command_line
