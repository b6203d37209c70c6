// Z85 (ZeroMQ Base-85) text for binary tokens, and the per-run invoke key
// that every call from the page must carry.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace corvel {

// Four bytes become five characters. Input whose length is not a multiple of
// four is a caller error and yields "".
std::string z85_encode(std::span<const unsigned char> bytes);

// 16 bytes from the kernel's random source as 20 Z85 characters.
Result<std::string> make_invoke_key();

}  // namespace corvel
