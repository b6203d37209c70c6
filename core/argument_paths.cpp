#include "argument_paths.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "paths.h"
#include "text.h"

namespace corvel::command_line {
namespace {

// Canonical form of `candidate`, or the candidate itself when the system
// cannot resolve it (missing file, inaccessible component).
std::string canonical_or_same(const std::string& candidate) {
  if (candidate.empty()) return candidate;
  return real_path(candidate).value_or(candidate);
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

std::vector<std::string> resolve_argument_paths(const std::vector<std::string>& argv,
                                                std::optional<std::string> cwd) {
  // Without a known directory relative arguments stay as they are; the
  // page then fails to read them and says so, which beats guessing.
  const std::string base = cwd ? std::move(*cwd) : current_directory().value_or(std::string());
  std::vector<std::string> paths;
  if (argv.size() > 1) paths.reserve(argv.size() - 1);
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& argument = argv[i];
    const std::string candidate = argument.starts_with('/') ? argument : join_path(base, argument);
    paths.push_back(lossy_utf8(canonical_or_same(candidate)));
  }
  return paths;
}

}  // namespace corvel::command_line
