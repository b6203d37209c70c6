// Text helpers shared by every layer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvel {

// The bytes as UTF-8 text: every maximal ill-formed sequence becomes one
// U+FFFD, the way the page's own decoder does it.
std::string lossy_utf8(std::string_view bytes);

// ["/a", "/b"]: each path quoted, with backslash escapes for quotes,
// backslashes and control characters; bytes that are not UTF-8 as U+FFFD.
std::string debug_list(const std::vector<std::string>& paths);

}  // namespace corvel
