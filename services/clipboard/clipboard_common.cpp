#include "clipboard_common.h"

#include <glib.h>
#include <unistd.h>

#include <algorithm>

namespace corvel::clipboard {

std::string error_text(Failure failure, std::string_view description) {
  switch (failure) {
    case Failure::kContentNotAvailable:
      return "The clipboard contents were not available in the requested format or the clipboard is empty.";
    case Failure::kClipboardNotSupported:
      return "The selected clipboard is not supported with the current system configuration.";
    case Failure::kClipboardOccupied:
      return "The native clipboard is not accessible due to being held by another party.";
    case Failure::kConversionFailure:
      return "The image or the text that was about the be transferred to/from the clipboard could not be "
             "converted to the appropriate format.";
    case Failure::kUnknown:
      break;
  }
  return "Unknown error while interacting with the clipboard: " + std::string(description);
}

std::vector<std::string> text_targets_to_try(const std::optional<std::vector<std::string>>& offered) {
  std::vector<std::string> targets;
  for (std::string_view target : kTextTargets) {
    if (!offered || std::find(offered->begin(), offered->end(), target) != offered->end()) {
      targets.emplace_back(target);
    }
  }
  return targets;
}

std::optional<std::string> choose_text_mime(const std::vector<std::string>& offered) {
  // UTF-8 named outright comes first, whatever the letter case of "UTF-8".
  for (const std::string& mime : offered) {
    if (g_ascii_strcasecmp(mime.c_str(), "text/plain;charset=utf-8") == 0) return mime;
  }
  for (std::string_view mime : kTextMimeTypes) {
    if (std::find(offered.begin(), offered.end(), mime) != offered.end()) return std::string(mime);
  }
  return std::nullopt;
}

namespace {

std::string latin1_to_utf8(std::string_view bytes) {
  // Every byte is the code point of the same number.
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    if (byte < 0x80) {
      text.push_back(static_cast<char>(byte));
    } else {
      text.push_back(static_cast<char>(0xc0 | (byte >> 6)));
      text.push_back(static_cast<char>(0x80 | (byte & 0x3f)));
    }
  }
  return text;
}

// GLib refuses NUL bytes inside a length-bounded text; a clipboard text may
// hold them, so each stretch between them is checked on its own.
bool valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t nul = bytes.find('\0');
    std::string_view stretch = bytes.substr(0, nul);
    if (!g_utf8_validate_len(stretch.data(), stretch.size(), nullptr)) return false;
    if (nul == std::string_view::npos) break;
    bytes.remove_prefix(nul + 1);
  }
  return true;
}

bool is_utf8_type(std::string_view type) {
  if (type == "UTF8_STRING" || type == "TEXT" || type == "text/plain") return true;
  constexpr std::string_view kUtf8Plain = "text/plain;charset=utf-8";
  return type.size() == kUtf8Plain.size() &&
         g_ascii_strncasecmp(type.data(), kUtf8Plain.data(), kUtf8Plain.size()) == 0;
}

}  // namespace

std::optional<std::string> decode_text(std::string_view type, std::string_view bytes) {
  if (type == "STRING") return latin1_to_utf8(bytes);
  if (type == "COMPOUND_TEXT") {
    // Without escape sequences compound text is Latin-1; with them it may
    // switch to any ISO 2022 character set, which we do not convert.
    if (bytes.find_first_of("\x1b\x9b") != std::string_view::npos) return std::nullopt;
    return latin1_to_utf8(bytes);
  }
  if (!is_utf8_type(type) || !valid_utf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

std::size_t incr_chunk_size(long max_request_units) {
  // Room for the request's own header; a quarter of a megabyte at most keeps
  // any one request from holding the server for long.
  constexpr long kHeaderRoom = 1024;
  constexpr long kCap = 256 * 1024;
  constexpr long kFloor = 4096;
  long bytes = max_request_units * 4 - kHeaderRoom;
  return static_cast<std::size_t>(std::clamp(bytes, kFloor, kCap));
}

std::optional<std::string_view> IncrSend::next() {
  if (finished_) return std::nullopt;
  std::size_t length = std::min(chunk_, text_->size() - offset_);
  std::string_view piece(text_->data() + offset_, length);
  offset_ += length;
  if (length == 0) finished_ = true;
  return piece;
}

}  // namespace corvel::clipboard
