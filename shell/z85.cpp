/*
 * Turns bytes into base-85 text four at a time, and makes the invoke key by filling a 16-byte
 * buffer from the kernel and passing it through that same encoder.
 */
#include "z85.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "paths.h"

namespace corvel {
namespace {

constexpr std::string_view kAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
static_assert(kAlphabet.size() == 85);

constexpr std::array<int, 256> make_decode_table() {
  std::array<int, 256> table{};
  for (int& v : table) v = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  return table;
}

constexpr std::array<int, 256> kDecode = make_decode_table();

}  // namespace

std::string z85_encode(std::span<const unsigned char> bytes) {
  if (bytes.size() % 4 != 0) return {};
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    // The first byte is the most significant; widening before the shift keeps a byte of 0x80 or
    // more out of the sign bit of int.
    std::uint32_t value = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                          (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
    char group[5];
    // Remainders come lowest digit first, so the group fills from the back: bytes 0, 0, 0, 86 give
    // 86 = 1*85 + 1, hence "00011".
    for (int k = 4; k >= 0; --k) {
      group[k] = kAlphabet[value % 85];
      value /= 85;
    }
    out.append(group, 5);
  }
  return out;
}

Result<std::string> make_invoke_key() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  // getrandom may deliver fewer bytes than asked, so each pass requests only the rest; a signal
  // before any arrive just repeats the pass.
  while (filled < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{os_error_text(errno)};
    }
    filled += static_cast<std::size_t>(n);
  }
  return z85_encode(bytes);
}

}  // namespace corvel
