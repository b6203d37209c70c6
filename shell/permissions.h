// The permission list, fixed at build time: which commands the page of each
// window may call, and the scope values that come with them.
#pragma once

#include <optional>
#include <string_view>

#include "ipc.h"

namespace corvel::permissions {

// The scope of every grant that applies to `command` in `window`, joined;
// nullopt when no grant applies and the call must be refused.
std::optional<ScopeValues> check(std::string_view command, std::string_view window);

}  // namespace corvel::permissions
