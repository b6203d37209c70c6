#include "shell/command_line.h"

#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "shell/bridge.h"
#include "shell/logging.h"

namespace corvel::command_line {
namespace {

constexpr std::string_view kLogTarget = "corvel::command_line";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Canonical form of `candidate`, or the candidate itself when the system
// cannot resolve it (missing file, inaccessible component).
std::string canonical_or_same(const std::string& candidate) {
  if (candidate.empty()) return candidate;
  char* resolved = ::realpath(candidate.c_str(), nullptr);
  if (resolved == nullptr) return candidate;
  std::string result(resolved);
  std::free(resolved);
  return result;
}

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
  char bytes[6];
  out.append(bytes, static_cast<size_t>(g_unichar_to_utf8(c, bytes)));
}

}  // namespace

std::optional<std::string> current_directory() {
  std::string buffer(256, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::strlen(buffer.c_str()));
      return buffer;
    }
    if (errno != ERANGE) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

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
      out += kReplacement;
      ++i;
      continue;
    }
    size_t j = i + 1;
    int seen = 0;
    while (seen < needed && j < n && s[j] >= lower && s[j] <= upper) {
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
    i = j;
  }
  return out;
}

std::vector<std::string> resolve_argument_paths(const std::vector<std::string>& argv,
                                                std::optional<std::string> cwd) {
  // Without a known directory relative arguments stay as they are; the
  // page then fails to read them and says so, which beats guessing.
  const std::string base = cwd ? std::move(*cwd) : current_directory().value_or(std::string());
  std::vector<std::string> paths;
  if (argv.size() > 1) paths.reserve(argv.size() - 1);
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& argument = argv[i];
    std::string candidate;
    if (argument.starts_with('/') || base.empty()) {
      candidate = argument;
    } else {
      // Joined as written: "." and ".." stay for the system to resolve, and
      // only a missing separator is added.
      candidate = base;
      if (!candidate.ends_with('/')) candidate.push_back('/');
      candidate += argument;
    }
    paths.push_back(lossy_utf8(canonical_or_same(candidate)));
  }
  return paths;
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

void deliver_on_first_listen(Bridge& bridge, const std::vector<std::string>& arguments) {
  std::optional<std::string> cwd = current_directory();
  if (!cwd && arguments.size() > 1) {
    logging::log(logging::Level::kWarn, kLogTarget,
                 "the working directory cannot be determined; relative file arguments stay as given");
  }
  struct Held {
    bool delivered = false;
    std::vector<std::string> files;
  };
  auto held = std::make_shared<Held>();
  held->files = resolve_argument_paths(arguments, cwd.value_or(std::string()));
  // The page listens once its script has run; an event sent before that
  // would find nobody and the files would be lost.
  bridge.on_page_listen([&bridge, held](const std::string& event) {
    if (event != kFilesToOpenEvent || held->delivered) return;
    held->delivered = true;
    std::vector<std::string> files = std::move(held->files);
    logging::write_stdout_line("app is ready");
    logging::write_stdout_line("setup " + debug_list(files));
    bridge.emit(kFilesToOpenEvent, json(files));
  });
}

}  // namespace corvel::command_line
