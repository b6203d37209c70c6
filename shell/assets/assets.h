// The page's files, compiled into the program. The table itself is generated
// from the page build (tools/build-page.mjs); no page file is read from disk.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvel::assets {

struct Entry {
  std::string_view key;  // "/index.html", "/corvel.<hash>.js", ...
  const unsigned char* brotli;
  std::size_t brotli_size;
  std::size_t original_size;
};

// Every entry, sorted by key (generated).
std::span<const Entry> entries();

// Exact-key lookup.
const Entry* find(std::string_view key);

// The entry's bytes, decompressed; nullopt when the stored data is damaged.
std::optional<std::string> decompress(const Entry& entry);

}  // namespace corvel::assets
