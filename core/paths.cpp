/*
 * Finds the per-user directories from the environment and wraps a few path and error calls of the
 * system. The three directory functions differ only in the variable and fallback they give
 * xdg_dir, which builds the fallback with join_path. Nothing here creates a directory except
 * make_directories.
 */
#include "paths.h"

#include <glib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace corvel {
namespace {

// With HOME=/home/u, a variable set to "conf" is passed over as relative and ".config" gives
// "/home/u/.config". None when HOME is needed but unset or empty.
std::optional<std::string> xdg_dir(const char* variable, const char* fallback_below_home) {
  const char* value = std::getenv(variable);
  if (value != nullptr && value[0] == '/') return std::string(value);
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return std::nullopt;
  return join_path(home, fallback_below_home);
}

}  // namespace

std::string join_path(std::string_view dir, std::string_view name) {
  std::string joined(dir);
  if (joined.empty()) return std::string(name);
  if (!joined.ends_with('/')) joined.push_back('/');
  joined.append(name);
  return joined;
}

std::optional<std::string> user_config_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

std::optional<std::string> user_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }

std::optional<std::string> user_state_dir() { return xdg_dir("XDG_STATE_HOME", ".local/state"); }

std::string os_error_text(int err) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(err, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

int make_directories(const std::string& path) {
  if (g_mkdir_with_parents(path.c_str(), 0755) == 0) return 0;
  // A failure that left errno at 0 becomes EIO, since returning 0 would read as success.
  return errno != 0 ? errno : EIO;
}

std::optional<std::string> real_path(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  // A null result allocated nothing, so there is nothing to free.
  if (resolved == nullptr) return std::nullopt;
  std::string result(resolved);
  std::free(resolved);  // keeps errno
  return result;
}

}  // namespace corvel
