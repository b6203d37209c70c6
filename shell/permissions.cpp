/*
 * Decides whether a window may call a command, by scanning one constant table of grants. check
 * returns nullopt when no row matches, so a command missing from the table is refused, while a
 * match without file access gives an engaged result with empty lists. Callers have to keep these
 * two apart. Letting the page call a new command takes a new row here.
 */
#include "permissions.h"

#include <algorithm>
#include <array>

namespace corvel::permissions {
namespace {

// One row of the table, matched on the exact command and window names, with no wildcards. The same
// pair may appear in several rows, whose scopes are then joined.
struct Grant {
  std::string_view command;
  std::string_view window;
  bool file_scope;  // carries the file-access scope
};

// The label a window must carry for these grants to apply; any other label matches no row.
constexpr std::string_view kMain = "main";

// What the page calls, and the few extra commands it may call; then the
// read-only and housekeeping commands of the built-in groups.
constexpr Grant kGrants[] = {
    {"plugin:fs|read_text_file", kMain, true},
    {"plugin:fs|write_text_file", kMain, true},
    {"plugin:fs|watch", kMain, true},
    {"plugin:fs|unwatch", kMain, true},
    {"plugin:drafts|put", kMain, false},
    {"plugin:drafts|clear", kMain, false},
    {"plugin:drafts|take", kMain, false},
    {"plugin:resources|close", kMain, false},
    {"plugin:dialog|open", kMain, false},
    {"plugin:dialog|save", kMain, false},
    {"plugin:dialog|confirm", kMain, false},
    {"plugin:dialog|message", kMain, false},
    {"plugin:clipboard-manager|read_text", kMain, false},
    {"plugin:clipboard-manager|write_text", kMain, false},
    {"plugin:opener|reveal_item_in_dir", kMain, false},
    {"plugin:opener|reveal_item_in_dir", kMain, true},
    {"plugin:opener|open_url", kMain, false},
    {"plugin:process|exit", kMain, false},
    {"plugin:process|restart", kMain, false},
    {"plugin:log|log", kMain, false},
    {"plugin:event|listen", kMain, false},
    {"plugin:event|unlisten", kMain, false},
    {"plugin:event|emit", kMain, false},
    {"plugin:event|emit_to", kMain, false},
    {"plugin:app|version", kMain, false},
    {"plugin:app|name", kMain, false},
    {"plugin:app|identifier", kMain, false},
    {"plugin:path|resolve_directory", kMain, false},
    {"plugin:path|basename", kMain, false},
    {"plugin:path|dirname", kMain, false},
    {"plugin:path|extname", kMain, false},
    {"plugin:path|join", kMain, false},
    {"plugin:path|normalize", kMain, false},
    {"plugin:path|is_absolute", kMain, false},
    {"plugin:image|size", kMain, false},
    {"plugin:image|rgba", kMain, false},
    {"plugin:menu|items", kMain, false},
    {"plugin:menu|get", kMain, false},
    {"plugin:tray|get_by_id", kMain, false},
    {"plugin:webview|get_all_webviews", kMain, false},
    {"plugin:webview|webview_position", kMain, false},
    {"plugin:webview|webview_size", kMain, false},
    {"plugin:window|get_all_windows", kMain, false},
    {"plugin:window|title", kMain, false},
    {"plugin:window|set_title", kMain, false},
    {"plugin:window|scale_factor", kMain, false},
    {"plugin:window|inner_position", kMain, false},
    {"plugin:window|outer_position", kMain, false},
    {"plugin:window|inner_size", kMain, false},
    {"plugin:window|outer_size", kMain, false},
    {"plugin:window|is_fullscreen", kMain, false},
    {"plugin:window|is_maximized", kMain, false},
    {"plugin:window|is_minimized", kMain, false},
    {"plugin:window|is_decorated", kMain, false},
    {"plugin:window|is_visible", kMain, false},
    {"plugin:window|is_focused", kMain, false},
    {"plugin:window-state|filename", kMain, false},
    {"plugin:window-state|restore_state", kMain, false},
    {"plugin:window-state|save_window_state", kMain, false},
};

// The file names of the text/markdown type, which the desktop entry offers
// Corvel for: "Open With" on any of them must open it.
const ScopeValues& file_access_scope() {
  // Built on the first call and shared afterwards, so callers get a reference and copy what they
  // need. The second list is empty. The help text in command_line.cpp names the same three endings
  // and has to follow any change here.
  static const ScopeValues scope{{"**/*.md", "**/*.mkd", "**/*.markdown"}, {}};
  return scope;
}

}  // namespace

// The scan does not stop at the first match. "plugin:opener|reveal_item_in_dir" has two rows, the
// first without file scope and the second with it; stopping early would return empty lists and
// lose the three file patterns.
std::optional<ScopeValues> check(std::string_view command, std::string_view window) {
  std::optional<ScopeValues> combined;
  for (const Grant& grant : kGrants) {
    if (grant.command != command || grant.window != window) continue;
    // Engages the result before the scope is looked at, so that a grant without file scope, such
    // as "plugin:drafts|put", still counts as permission.
    if (!combined) combined.emplace();
    if (!grant.file_scope) continue;
    const ScopeValues& scope = file_access_scope();
    for (const std::string& value : scope.allow) {
      // Keeps each allowed pattern once: a second scoped row for the same command would leave the
      // list at three entries, not six. Order of first appearance is kept.
      if (std::find(combined->allow.begin(), combined->allow.end(), value) == combined->allow.end())
        combined->allow.push_back(value);
    }
    // Denied patterns are joined without a check for repeats, as a repeated refusal changes
    // nothing.
    combined->deny.insert(combined->deny.end(), scope.deny.begin(), scope.deny.end());
  }
  return combined;
}

}  // namespace corvel::permissions
