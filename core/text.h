// Text helpers shared by every layer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvel {

// The bytes as UTF-8 text: every maximal ill-formed sequence becomes one
// U+FFFD, the way the page's own decoder does it.
std::string lossy_utf8(std::string_view bytes);

// Percent-decoding, one policy for every caller: a "%" must start an escape
// of two hex digits, and an escape must not stand for NUL (no path or
// command name of ours holds one); otherwise the text is refused (nullopt).
// The decoded bytes come as they are, UTF-8 or not: what to do with bytes
// that are not is the caller's to say.
std::optional<std::string> percent_decode(std::string_view text);

// ["/a", "/b"]: each path quoted, with backslash escapes for quotes,
// backslashes and control characters; bytes that are not UTF-8 as U+FFFD.
std::string debug_list(const std::vector<std::string>& paths);

}  // namespace corvel
