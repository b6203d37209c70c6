// The launch's own command-line files, held for the page until it listens.
#pragma once

#include <string>
#include <vector>

#include "argument_paths.h"

namespace corvel {

class Bridge;

namespace command_line {

// Resolves the launch's own arguments now and holds the list until the page
// first listens to `files-to-open`; then announces it on standard output
// and emits it. Once per process: a reloaded page gets nothing more.
void deliver_on_first_listen(Bridge& bridge, const std::vector<std::string>& arguments);

}  // namespace command_line
}  // namespace corvel
