/*
 * Finds an entry by key with a binary search, which relies on entries() being in ascending key
 * order, and unpacks Brotli data into a string of its recorded size.
 */
#include "assets.h"

#include <brotli/decode.h>

#include <algorithm>

namespace corvel::assets {

const Entry* find(std::string_view key) {
  std::span<const Entry> all = entries();
  auto it = std::lower_bound(all.begin(), all.end(), key,
                             [](const Entry& entry, std::string_view k) { return entry.key < k; });
  if (it == all.end() || it->key != key) return nullptr;
  return &*it;
}

std::optional<std::string> decompress(const Entry& entry) {
  std::string out(entry.original_size, '\0');
  // Goes in as the buffer's capacity and comes back as the number of bytes written, so a short
  // result is caught too.
  size_t out_size = out.size();
  BrotliDecoderResult result = BrotliDecoderDecompress(entry.brotli_size, entry.brotli, &out_size,
                                                       reinterpret_cast<uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || out_size != entry.original_size) return std::nullopt;
  return out;
}

}  // namespace corvel::assets
