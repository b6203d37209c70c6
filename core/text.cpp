/*
 * Makes text from outside fit to show or use: repairs broken UTF-8, decodes percent escapes and
 * prints path lists in quotes. debug_list sends each path through lossy_utf8 first, because the
 * GLib calls it walks the text with need valid UTF-8.
 */
#include "text.h"

#include <glib.h>

#include <cstdio>

namespace corvel {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

void append_escaped(std::string& out, gunichar c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\0': out += "\\0"; return;
    default: break;
  }
  if (g_unichar_type(c) == G_UNICODE_CONTROL) {
    char escape[16];
    std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(c));
    out += escape;
    return;
  }
  // g_unichar_to_utf8 writes at most six bytes and no null byte, so its returned length sets what
  // is appended.
  char bytes[6];
  out.append(bytes, static_cast<size_t>(g_unichar_to_utf8(c, bytes)));
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char lead = s[i];
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    int needed = 0;
    // The range allowed for the next byte. Some leads narrow it for the second byte only.
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      needed = 2;
      if (lead == 0xE0) lower = 0xA0;  // overlong
      if (lead == 0xED) upper = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      needed = 3;
      if (lead == 0xF0) lower = 0x90;  // overlong
      if (lead == 0xF4) upper = 0x8F;  // above U+10FFFF
    } else {
      // A stray continuation byte, or a lead that can't begin valid UTF-8, costs one replacement
      // by itself.
      out += kReplacement;
      ++i;
      continue;
    }
    size_t j = i + 1;
    int seen = 0;
    while (seen < needed && j < n && s[j] >= lower && s[j] <= upper) {
      // From the third byte on the full continuation range applies again.
      lower = 0x80;
      upper = 0xBF;
      ++seen;
      ++j;
    }
    if (seen == needed) {
      out.append(bytes.substr(i, j - i));
    } else {
      // The byte that broke the sequence starts over on its own.
      out += kReplacement;
    }
    // Skips only the bytes accepted so far. E2 82 41 gives one replacement for E2 82, then "A"; E0
    // 80 80 gives three, as the first 80 is below A0.
    i = j;
  }
  return out;
}

std::optional<std::string> percent_decode(std::string_view text) {
  // An empty view may hold a null pointer, for which GLib returns null, and that would read as a
  // failure.
  if (text.empty()) return std::string();
  g_autofree char* decoded = g_uri_unescape_segment(text.data(), text.data() + text.size(), nullptr);
  // Null for a malformed escape such as "%zz" and for "%00", so the result never holds a null byte
  // from an escape.
  if (decoded == nullptr) return std::nullopt;
  return std::string(decoded);
}

std::string debug_list(const std::vector<std::string>& paths) {
  std::string out = "[";
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) out += ", ";
    out.push_back('"');
    const std::string text = lossy_utf8(paths[i]);
    const char* end = text.data() + text.size();
    for (const char* p = text.data(); p < end; p = g_utf8_next_char(p)) append_escaped(out, g_utf8_get_char(p));
    out.push_back('"');
  }
  out.push_back(']');
  return out;
}

}  // namespace corvel
