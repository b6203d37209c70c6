/*
 * Reads the launch's arguments, writes the help and version texts, and gets lists of files to the
 * page once it listens. parse_arguments only fills a Launch; acting on it is left to the caller.
 * File lists then take one of two routes: deliver_on_first_listen sends this launch's own files
 * through a listen callback on the bridge, and HandedFiles queues the lists of later launches
 * behind a listening flag. In both, a list leaves the holder before it is sent, so none goes out
 * twice.
 */
#include "command_line.h"

#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bridge.h"
#include "config.h"
#include "logging.h"
#include "text.h"
#include "window_state.h"

namespace corvel::command_line {
namespace {

constexpr std::string_view kLogTarget = "corvel::command_line";

}  // namespace

Launch parse_arguments(const std::vector<std::string>& argv) {
  gboolean help = FALSE;
  gboolean version = FALSE;
  // GLib allocates this array and g_auto frees it on return. It stays null when no file is named,
  // which the copying loop below has to allow for.
  g_auto(GStrv) files = nullptr;
  GOptionEntry entries[] = {
      {"help", 'h', G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, &help, nullptr, nullptr},
      {"version", 'V', G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, &version, nullptr, nullptr},
      // File names stay bytes as given: they are paths, not text.
      {G_OPTION_REMAINING, 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_FILENAME_ARRAY, &files, nullptr, nullptr},
      {},
  };
  g_autoptr(GOptionContext) context = g_option_context_new(nullptr);
  // GLib's own help names the program by its prgname (the application id
  // here) and lists options only; ours is written for people.
  g_option_context_set_help_enabled(context, FALSE);
  g_option_context_add_main_entries(context, entries, nullptr);

  Launch launch;
  // Returns a copy of launch. Both callers run before any argument is stored, so a usage error
  // carries an empty arguments list.
  auto usage_error = [&launch](const std::string& message) {
    launch.action = Launch::Action::kUsageError;
    launch.error = std::string(config::kPackageName) + ": " + message + " (see " +
                   std::string(config::kPackageName) + " --help)";
    return launch;
  };
  // GLib reads "--=x" as the empty long name, which is the remaining
  // arguments' entry, and would open "x": it is no option of ours.
  for (size_t i = 1; i < argv.size() && argv[i] != "--"; ++i) {
    // The loop ends at the first "--", so "-- --=x" still names a file called "--=x".
    if (argv[i].starts_with("--=")) return usage_error("Unknown option " + argv[i]);
  }

  // The parser removes what it recognises from the array and frees it, so it gets its own
  // GLib-allocated copies. The one extra zeroed slot is the terminating null.
  g_auto(GStrv) strv = g_new0(gchar*, argv.size() + 1);
  for (size_t i = 0; i < argv.size(); ++i) strv[i] = g_strdup(argv[i].c_str());
  g_autoptr(GError) error = nullptr;
  if (!g_option_context_parse_strv(context, &strv, &error)) return usage_error(error->message);
  if (help) {
    launch.action = Launch::Action::kHelp;
  } else if (version) {
    launch.action = Launch::Action::kVersion;
  } else {
    // Element 0 is always a program name, even for an empty argv, because later code counts files
    // from element 1. For example, {"corvel", "a.md", "--", "-b.md"} becomes {"corvel", "a.md",
    // "-b.md"}.
    launch.arguments.push_back(argv.empty() ? std::string(config::kPackageName) : argv.front());
    for (gchar** file = files; file != nullptr && *file != nullptr; ++file) launch.arguments.emplace_back(*file);
  }
  return launch;
}

// The directory id, state file name and log limit come from their constants, but the exit status 2
// and the three file endings are written out here. They have to be changed together with
// kUsageErrorStatus and the scope patterns in permissions.cpp.
std::string help_text() {
  const std::string program(config::kPackageName);
  const std::string id(config::kAppId);
  return "Usage: " + program + " [OPTION]... [--] [FILE]...\n"
         "Edit Markdown files as Kanban boards.\n"
         "\n"
         "Each FILE opens as a tab, after the tabs of the last run are back; the\n"
         "first one named is shown. Corvel opens Markdown files (.md, .mkd,\n"
         ".markdown); any other file gets no tab, and the status line says why.\n"
         "When Corvel already runs in this session, the files go to its window\n"
         "and this launch ends. After \"--\", every argument is a file, even one\n"
         "that begins with \"-\".\n"
         "\n"
         "Options:\n"
         "  -h, --help     print this help and exit\n"
         "  -V, --version  print the version and exit\n"
         "\n"
         "The window opens on the display that WAYLAND_DISPLAY or DISPLAY names\n"
         "(GDK_BACKEND chooses between them).\n"
         "\n"
         "Files Corvel keeps (XDG_CONFIG_HOME is ~/.config, XDG_DATA_HOME\n"
         "~/.local/share, XDG_STATE_HOME ~/.local/state and XDG_CACHE_HOME\n"
         "~/.cache when unset):\n"
         "  $XDG_CONFIG_HOME/" + id + "/" + std::string(window_state::kFileName) + "\n"
         "      the window's size, place and state\n"
         "  $XDG_DATA_HOME/" + id + "/logs/" + program + ".log\n"
         "      the log, readable by its owner only; started afresh once above\n"
         "      " + std::to_string(logging::kRotateAboveBytes) + " bytes, at start-up or while running\n"
         "  $XDG_DATA_HOME/" + id + "/\n"
         "      the web view's data: the tabs open at the end of the last run\n"
         "  $XDG_STATE_HOME/" + id + "/\n"
         "      what saves leave outside a board for a while: copies of texts\n"
         "      rewritten in place (kept when a save was cut short; the log\n"
         "      names them) and the names of temporary files, swept at start\n"
         "  $XDG_CACHE_HOME/" + id + "/\n"
         "      the web view's cache, safe to remove\n"
         "\n"
         "Exit status: 0 when the window was closed or the files were handed to\n"
         "the running Corvel; 2 for an unknown option; 101 when start-up failed\n"
         "(no display, for one).\n";
}

std::string version_text() { return std::string(config::kPackageName) + " " + std::string(config::kVersion) + "\n"; }

void deliver_on_first_listen(Bridge& bridge, const std::vector<std::string>& arguments) {
  std::optional<std::string> cwd = current_directory();
  // A size of 1 means the program name alone: with no files to resolve, a missing working
  // directory is not worth a warning.
  if (!cwd && arguments.size() > 1) {
    logging::log(logging::Level::kWarn, kLogTarget,
                 "the working directory cannot be determined; relative file arguments stay as given");
  }
  struct Held {
    bool delivered = false;
    std::vector<std::string> files;
  };
  // Shared because the callback outlives this function and std::function needs a copyable capture;
  // every copy must see the same delivered flag.
  auto held = std::make_shared<Held>();
  held->files = resolve_argument_paths(arguments, cwd.value_or(std::string()));
  // The page listens once its script has run; an event sent before that
  // would find nobody and the files would be lost.
  bridge.on_page_listen([&bridge, held](const std::string& event) {
    if (event != kFilesToOpenEvent || held->delivered) return;
    // The callback stays registered and runs again when a reloaded page listens, so the flag is
    // set before anything is sent. The event goes out even when the list is empty.
    held->delivered = true;
    std::vector<std::string> files = std::move(held->files);
    logging::write_stdout_line("app is ready");
    logging::write_stdout_line("setup " + debug_list(files));
    bridge.emit(kFilesToOpenEvent, json(files));
  });
}

void HandedFiles::take(std::vector<std::string> files) {
  // Listening alone is not enough to send at once. If A and B are held and C arrives while A is
  // being sent, C has to queue behind B, and the loop in page_listens then sends B and C in order.
  if (listening_ && held_.empty()) return send_(files);
  held_.push_back(std::move(files));
}

void HandedFiles::page_listens() {
  listening_ = true;
  while (!held_.empty()) {
    // Taken off the queue before the call, so that a send which leads back into this class does
    // not find the same list again.
    std::vector<std::string> files = std::move(held_.front());
    held_.pop_front();
    send_(files);
  }
}

}  // namespace corvel::command_line
