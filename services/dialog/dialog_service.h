// Native dialogs for the page: the GTK file chooser (open, save) and GTK
// message dialogs (confirm, message). Every dialog is shown without blocking
// the main loop and answers from its response signal; files the user picks
// join the runtime allow list of the file-access scope.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_scope.h"
#include "service.h"

namespace corvel::dialog {

// Heading and window title of a message dialog that names none: the
// application's short name.
inline constexpr std::string_view kDefaultMessageTitle = "corvel";

inline constexpr std::string_view kOpenFileTitle = "Open File";
inline constexpr std::string_view kSelectFolderTitle = "Select Folder";
inline constexpr std::string_view kSaveFileTitle = "Save File";

enum class MessageKind { kInfo, kWarning, kError };

// "info", "warning" or "error" in any case; anything else, or nothing, is info.
MessageKind parse_kind(const std::optional<std::string>& kind);

// The buttons of a message dialog: GTK's stock set when no label was given,
// otherwise our own buttons in the order listed.
enum class StockButtons { kNone, kOk, kOkCancel };

struct PlannedButton {
  std::string label;
  bool accepts = false;

  bool operator==(const PlannedButton&) const = default;
};

struct ButtonPlan {
  StockButtons stock = StockButtons::kNone;
  std::vector<PlannedButton> custom;
};

// `confirm` asks yes or no; otherwise the dialog only acknowledges, and a
// cancel label means nothing.
ButtonPlan plan_buttons(bool confirm, const std::optional<std::string>& ok_label,
                        const std::optional<std::string>& cancel_label);

// Where a chooser starts: `folder` ("" keeps GTK's choice) and, when the
// path named a file, its name.
struct StartLocation {
  std::string folder;
  std::string file_name;

  bool operator==(const StartLocation&) const = default;
};

// Splits a start path. A path that is a directory (`is_directory`, as the
// caller found on disk) or ends in "/" is only a folder; otherwise the last
// component is the file name.
StartLocation split_default_path(std::string_view path, bool is_directory);

// GTK takes NUL-terminated UTF-8, so a NUL would cut a text short and
// malformed UTF-8 would be refused: each NUL and each malformed sequence is
// shown as U+FFFD instead.
std::string displayable_text(std::string_view text);

// A label shown literally: GTK would read "_" as a mnemonic marker.
std::string literal_mnemonic(std::string_view label);

struct Filter {
  std::string name;
  std::vector<std::string> extensions;
};

struct ChooserOptions {
  std::optional<std::string> title;
  std::vector<Filter> filters;
  bool multiple = false;
  bool directory = false;
  bool recursive = false;
  std::optional<std::string> default_path;
};

// Decodes the `options` argument of open (or save, which ignores the
// open-only fields). Errors are the bridge's argument errors for `options`.
Result<ChooserOptions> read_chooser_options(const Invocation& call, bool save);

// The glob patterns GTK matches for one filter: "*." + each extension.
std::vector<std::string> filter_patterns(const Filter& filter);

class PendingDialog;

class DialogService final : public Service {
 public:
  struct Shared;

  explicit DialogService(std::shared_ptr<RuntimeAllowList> runtime);
  std::string_view name() const override { return "dialog"; }
  Result<void> start(ServiceHost& host) override;
  std::vector<Command> commands() override;
  // Closes the dialogs still open, answering them as cancelled.
  void on_exit() override;

 private:
  void choose(Invocation&& call, bool save);
  void show_message(Invocation&& call, bool confirm);

  ServiceHost* host_ = nullptr;
  // What a chooser still being prepared on a worker needs once it comes back
  // to the window's thread, which may be after the exit has begun.
  std::shared_ptr<Shared> shared_;
};

}  // namespace corvel::dialog
