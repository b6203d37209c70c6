// Per-user directories and operating-system error texts shared by the shell
// and the services.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvel {

// $XDG_CONFIG_HOME, or $HOME/.config when it is unset or not absolute.
std::optional<std::string> user_config_dir();
// $XDG_DATA_HOME, or $HOME/.local/share when it is unset or not absolute.
std::optional<std::string> user_data_dir();
// $XDG_STATE_HOME, or $HOME/.local/state when it is unset or not absolute.
std::optional<std::string> user_state_dir();

// `name` inside `dir`, joined as written: one "/" between them, none added
// where `dir` ends in one. An empty `dir` leaves `name` as it is (relative
// to wherever the system resolves it), and an empty `name` names the folder
// itself ("dir/"). "." and ".." stay for the system to resolve.
std::string join_path(std::string_view dir, std::string_view name);

// "<system description> (os error N)", the form every file error uses.
std::string os_error_text(int err);

// The canonical absolute form of an existing path (links resolved); none,
// with errno set, when the system cannot resolve it.
std::optional<std::string> real_path(const std::string& path);

// Creates the directory and its missing parents; 0 or an errno value.
int make_directories(const std::string& path);

}  // namespace corvel
