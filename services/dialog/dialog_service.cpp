/*
 * Serves the page's calls to pick files and to show or confirm messages with GTK dialogs,
 * answering through the Responder that came with the call. A chooser call reads its options, looks
 * up its start path on a worker, returns to the main thread to be shown, and once accepted goes to
 * a worker again to allow the chosen paths before answering. A message call is built and presented
 * directly. Open dialogs live through shares held by their signal handlers, while the service
 * keeps weak references so that on_exit can dismiss them. start must come before the first chooser
 * call, since it supplies the worker pool.
 */
#include "dialog_service.h"

#include <glib.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <utility>

#include "log.h"
#include "main_thread.h"
#include "service_host.h"
#include "worker_pool.h"

namespace corvel::dialog {

// Lets one list hold choosers and messages alike, so the exit can close either without knowing its
// kind.
class PendingDialog {
 public:
  virtual ~PendingDialog() = default;
  // Closes the dialog as if the user had cancelled it.
  virtual void dismiss() = 0;
};

namespace {

constexpr std::string_view kLogTarget = "corvel::dialog";

// Drops one reference, which ends the object only if nobody else holds one. unique_ptr skips its
// deleter when empty, so a null pointer never reaches g_object_unref.
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

// Adds a reference for the returned pointer and leaves the caller's untouched. Constructing an
// ObjectPtr directly adopts an existing reference instead, so choosing the wrong one leaks the
// object or frees it too early.
template <typename T>
ObjectPtr<T> take_ref(T* object) {
  return ObjectPtr<T>(static_cast<T*>(g_object_ref(object)));
}

// Connects `callback` with a share of `state` that lives as long as the
// handler: the handler's destroy function drops it.
template <typename State>
void connect_shared(gpointer instance, const char* signal, GCallback callback, const std::shared_ptr<State>& state) {
  // The user data is a heap-allocated shared_ptr, not the object itself. GLib runs the destroy
  // function once the handler is disconnected or goes with its instance, and that deletes this
  // share.
  g_signal_connect_data(
      instance, signal, callback, new std::shared_ptr<State>(state),
      [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<State>*>(data); }, GConnectFlags(0));
}

// Returns a copy of the share, not a reference to it: a callback that destroys its dialog also
// drops the handler's share, and the copy keeps the object alive until the callback is done.
template <typename State>
std::shared_ptr<State> shared_from(gpointer data) {
  return *static_cast<std::shared_ptr<State>*>(data);
}

// Folds ASCII letters only, so the result does not depend on the locale. Texts of different length
// are unequal, because both ends are given to std::equal.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return g_ascii_tolower(x) == g_ascii_tolower(y); });
}

// Has three outcomes: an error for a value of the wrong type, an empty optional for an absent or
// null key, and otherwise the value. Callers test the Result first and the optional second.
template <typename T>
Result<std::optional<T>> field(const Invocation& call, const json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<T>();
  if (!args::Kind<T>::accepts(*it)) {
    return Error{args::invalid(call, "options", args::refusal<T>(*it))};
  }
  return std::optional<T>(args::Kind<T>::get(*it));
}

// Absent or null filters give an empty list, while one malformed entry refuses the whole call. An
// entry looks like {"name": "Images", "extensions": ["png", "jpg"]}, and both fields are required.
Result<std::vector<Filter>> read_filters(const Invocation& call, const json& options) {
  std::vector<Filter> filters;
  auto it = options.find("filters");
  if (it == options.end() || it->is_null()) return filters;
  auto bad = [&](std::string reason) { return Error{args::invalid(call, "options", reason)}; };
  if (!it->is_array()) return bad("invalid type: " + args::describe(*it) + ", expected a sequence");
  for (const json& item : *it) {
    if (!item.is_object()) return bad("invalid type: " + args::describe(item) + ", expected a map");
    Result<std::optional<std::string>> name = field<std::string>(call, item, "name");
    if (!name) return Error{name.error()};
    // A null name is reported as missing too, since field gives an empty optional for both.
    if (!name.value()) return bad("missing field `name`");
    Result<std::optional<std::vector<std::string>>> extensions =
        field<std::vector<std::string>>(call, item, "extensions");
    if (!extensions) return Error{extensions.error()};
    if (!extensions.value()) return bad("missing field `extensions`");
    filters.push_back(Filter{std::move(*name.value()), std::move(*extensions.value())});
  }
  return filters;
}

// Information is the fallback: its case leaves the switch and shares the final return.
GtkMessageType message_type(MessageKind kind) {
  switch (kind) {
    case MessageKind::kWarning:
      return GTK_MESSAGE_WARNING;
    case MessageKind::kError:
      return GTK_MESSAGE_ERROR;
    case MessageKind::kInfo:
      break;
  }
  return GTK_MESSAGE_INFO;
}

// GTK_BUTTONS_NONE leaves the dialog bare, for show_message to add the planned custom buttons.
GtkButtonsType stock_buttons(StockButtons stock) {
  switch (stock) {
    case StockButtons::kOk:
      return GTK_BUTTONS_OK;
    case StockButtons::kOkCancel:
      return GTK_BUTTONS_OK_CANCEL;
    case StockButtons::kNone:
      break;
  }
  return GTK_BUTTONS_NONE;
}

// The local paths of what the chooser holds, in its listing order. Entries
// without a local path (remote locations) are left out.
std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  // The list and its file references are released when this scope ends, and each path string at
  // the end of its turn in the loop; the vector holds copies.
  g_autoslist(GFile) files = gtk_file_chooser_get_files(chooser);
  for (GSList* item = files; item != nullptr; item = item->next) {
    g_autofree char* path = g_file_get_path(G_FILE(item->data));
    if (path != nullptr) paths.emplace_back(path);
  }
  return paths;
}

// Where a chooser starts, as far as the file system says: learnt on a worker,
// since a folder on a hung network mount must not freeze the window.
struct StartPoint {
  StartLocation where;
  // Looked up only when there is a file name. A save chooser uses it to decide between typing a
  // new name and selecting the existing file.
  bool file_exists = false;
};

// `default_path` read against the file system (see split_default_path). A
// relative path counts from the current directory, as GFile reads it.
std::optional<StartPoint> look_up_default_path(const std::string& default_path) {
  if (default_path.empty()) return std::nullopt;
  // The C functions below stop at the first NUL, so "/data/a", a NUL and "b" would be looked up as
  // "/data/a", a different path.
  if (default_path.find('\0') != std::string::npos) {
    logging::log(logging::Level::kWarn, kLogTarget,
                 "a start path with a NUL names no file; the chooser starts where GTK puts it");
    return std::nullopt;
  }
  StartPoint point;
  // The disk settles what the text cannot: "/data/docs" is a folder to start in if it is a
  // directory there, and otherwise the name "docs" within "/data".
  point.where = split_default_path(default_path, g_file_test(default_path.c_str(), G_FILE_TEST_IS_DIR));
  if (!point.where.file_name.empty()) {
    g_autoptr(GFile) folder = g_file_new_for_path(point.where.folder.empty() ? "." : point.where.folder.c_str());
    g_autoptr(GFile) file = g_file_get_child(folder, point.where.file_name.c_str());
    point.file_exists = g_file_query_exists(file, nullptr);
  }
  return point;
}

// Starts the chooser at `point`.
void apply_start_point(GtkFileChooser* chooser, const StartPoint& point, bool save) {
  const StartLocation& where = point.where;
  g_autoptr(GFile) folder = g_file_new_for_path(where.folder.empty() ? "." : where.folder.c_str());
  // For a bare name such as "notes.txt" the folder is empty and the chooser's own folder stays;
  // "." then serves only to build the file below.
  if (!where.folder.empty()) gtk_file_chooser_set_current_folder_file(chooser, folder, nullptr);
  if (where.file_name.empty()) return;
  g_autoptr(GFile) file = g_file_get_child(folder, where.file_name.c_str());
  // A file that does not exist yet cannot be selected, so only its name is filled in. The name
  // field takes UTF-8, hence the displayable form.
  if (save && !point.file_exists) {
    gtk_file_chooser_set_current_name(chooser, displayable_text(where.file_name).c_str());
  } else if (save) {
    // Selecting in a save chooser also puts the name in the name field.
    gtk_file_chooser_set_file(chooser, file, nullptr);
  } else {
    gtk_file_chooser_select_file(chooser, file, nullptr);
  }
}

// Holds one chooser and its unanswered call. The native dialog owns the signal handler, the
// handler owns a share of this object, and this object owns a reference to the dialog; finish
// breaks that ring by giving up native_.
class Chooser final : public PendingDialog {
 public:
  Chooser(Responder responder, std::shared_ptr<RuntimeAllowList> runtime, WorkerPool& workers,
          const ChooserOptions& options, ObjectPtr<GtkFileChooserNative> native)
      : responder_(std::move(responder)),
        runtime_(std::move(runtime)),
        workers_(workers),
        multiple_(options.multiple),
        directory_(options.directory),
        recursive_(options.recursive),
        native_(std::move(native)) {}

  ~Chooser() override {
    // Covers a chooser that goes away without passing through finish: the page still gets null, as
    // for a cancel. After finish the responder may have been moved from, so it must not be used
    // here.
    if (!answered_) responder_.resolve(nullptr);
  }

  GtkNativeDialog* native() const { return GTK_NATIVE_DIALOG(native_.get()); }

  // Answers the call once, and later calls return at the flag. The flag is set before anything
  // else, so a response followed by a dismissal cannot answer twice.
  void finish(bool accepted) {
    if (answered_) return;
    answered_ = true;
    // Our reference goes with this call; it is what kept the chooser, and
    // through its handlers this object, alive.
    ObjectPtr<GtkFileChooserNative> native = std::move(native_);
    if (!accepted || !native) return responder_.resolve(nullptr);
    std::vector<std::string> paths = chosen_paths(GTK_FILE_CHOOSER(native.get()));
    for (const std::string& path : paths) {
      // The page could neither name nor read such a file; saying so beats
      // handing it a mangled path.
      if (!g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr)) {
        g_autofree char* shown = g_filename_display_name(path.c_str());
        // One such path refuses the whole choice, before any path has been allowed.
        return responder_.reject(std::string("the chosen path is not valid UTF-8: ") + shown);
      }
    }
    // An accepted choice of remote locations alone ends up here and is answered like a cancel. It
    // also guarantees that paths.front() below has an element.
    if (paths.empty()) return responder_.resolve(nullptr);
    // Allowing a path resolves its links: on a worker, and answered only once
    // the page may open what it is told of.
    workers_.run([paths = std::move(paths), runtime = runtime_, directory = directory_, recursive = recursive_,
                  multiple = multiple_, responder = std::move(responder_)]() mutable {
      // Works on captured copies and not on the chooser, which may be gone by the time the worker
      // gets here.
      for (const std::string& path : paths) {
        if (directory) {
          runtime->allow_directory(path, recursive);
        } else {
          runtime->allow_file(path);
        }
      }
      // The shape of the answer follows the option, not the count: with multiple set, one chosen
      // file still comes back as a list of one.
      if (multiple) return responder.resolve(paths);
      responder.resolve(paths.front());
    });
  }

  // The caller must hold a share of this object, as on_exit does: destroying the dialog can drop
  // the handler's share, and finish still runs on this object afterwards.
  void dismiss() override {
    if (native_) {
      // A second reference keeps the dialog valid throughout the destroy call, even if native_ is
      // released meanwhile.
      ObjectPtr<GtkFileChooserNative> hold = take_ref(native_.get());
      gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(hold.get()));
    }
    finish(false);
  }

  // Any response but accept, such as cancel or closing the window, counts as cancelled.
  static void on_response(GtkNativeDialog*, gint response, gpointer data) {
    shared_from<Chooser>(data)->finish(response == GTK_RESPONSE_ACCEPT);
  }

 private:
  Responder responder_;
  std::shared_ptr<RuntimeAllowList> runtime_;
  // Not owned: the pool must outlive the chooser.
  WorkerPool& workers_;
  bool multiple_;
  bool directory_;
  bool recursive_;
  bool answered_ = false;
  ObjectPtr<GtkFileChooserNative> native_;
};

// Holds one message dialog and its unanswered call. It forms the same ring of references as a
// chooser, broken when on_destroy resets widget_.
class Message final : public PendingDialog {
 public:
  Message(Responder responder, bool confirm, ObjectPtr<GtkWidget> widget)
      : responder_(std::move(responder)), confirm_(confirm), widget_(std::move(widget)) {}

  ~Message() override { answer(false); }

  GtkWidget* widget() const { return widget_.get(); }

  // The first answer wins. A confirm call gets true or false, while a plain message gets null
  // whichever way it was closed.
  void answer(bool accepted) {
    if (answered_) return;
    answered_ = true;
    if (confirm_) return responder_.resolve(accepted);
    responder_.resolve(nullptr);
  }

  // Destroying the widget emits "destroy", and on_destroy then gives the answer. An empty widget_
  // means that has already happened.
  void dismiss() override {
    if (!widget_) return;
    ObjectPtr<GtkWidget> hold = take_ref(widget_.get());
    gtk_widget_destroy(hold.get());
  }

  static void on_response(GtkDialog* dialog, gint response, gpointer data) {
    std::shared_ptr<Message> self = shared_from<Message>(data);
    // Must come before the destroy, which runs on_destroy and its answer(false). On OK the call
    // resolves to true here, and the second answer is ignored.
    self->answer(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
    gtk_widget_destroy(GTK_WIDGET(dialog));
  }

  // Whatever destroys the dialog, the call has its answer: not accepted.
  static void on_destroy(GtkWidget*, gpointer data) {
    std::shared_ptr<Message> self = shared_from<Message>(data);
    self->answer(false);
    self->widget_.reset();
  }

 private:
  Responder responder_;
  bool confirm_;
  bool answered_ = false;
  ObjectPtr<GtkWidget> widget_;
};

// Lets the user select and copy the text. Freeing the list leaves the widgets alone, as the
// message area still owns them.
void make_labels_selectable(GtkMessageDialog* dialog) {
  GtkWidget* area = gtk_message_dialog_get_message_area(dialog);
  g_autoptr(GList) children = gtk_container_get_children(GTK_CONTAINER(area));
  for (GList* child = children; child != nullptr; child = child->next) {
    if (GTK_IS_LABEL(child->data)) gtk_label_set_selectable(GTK_LABEL(child->data), TRUE);
  }
}

}  // namespace

// A missing or unknown kind is shown as information instead of being refused: "WARNING" gives a
// warning, "warn" gives information.
MessageKind parse_kind(const std::optional<std::string>& kind) {
  if (!kind) return MessageKind::kInfo;
  if (equals_ignoring_ascii_case(*kind, "warning")) return MessageKind::kWarning;
  if (equals_ignoring_ascii_case(*kind, "error")) return MessageKind::kError;
  return MessageKind::kInfo;
}

// Fills either the stock choice or the custom list. Stock buttons are kept while no label is
// given, so that GTK words them; a plain message ignores cancel_label.
ButtonPlan plan_buttons(bool confirm, const std::optional<std::string>& ok_label,
                        const std::optional<std::string>& cancel_label) {
  ButtonPlan plan;
  if (!confirm) {
    if (ok_label) {
      plan.custom.push_back({*ok_label, true});
    } else {
      plan.stock = StockButtons::kOk;
    }
    return plan;
  }
  if (!ok_label && !cancel_label) {
    plan.stock = StockButtons::kOkCancel;
    return plan;
  }
  // One given label makes both buttons custom: "Delete" alone gives "Delete", which accepts, and
  // "Cancel", which does not.
  plan.custom.push_back({ok_label.value_or("Ok"), true});
  plan.custom.push_back({cancel_label.value_or("Cancel"), false});
  return plan;
}

// Works on the text alone and leaves the disk to the caller. "/a/b/" gives folder "/a/b" and no
// name, "/a/b.txt" gives "/a" and "b.txt", and "b.txt" gives an empty folder and "b.txt".
StartLocation split_default_path(std::string_view path, bool is_directory) {
  if (path.empty()) return {};
  if (is_directory || path.back() == '/') {
    std::string folder(path);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return {folder, ""};
  }
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {"", std::string(path)};
  std::string folder(path.substr(0, slash));
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // For "/b.txt" the part before the slash is empty, and callers read an empty folder as the
  // current directory, so the root is put back.
  if (folder.empty()) folder = "/";
  return {folder, std::string(path.substr(slash + 1))};
}

// GTK expects UTF-8, but file names and labels may hold other bytes; each invalid one is replaced
// with a substitute character. The result is for showing and may no longer name the file.
std::string displayable_text(std::string_view text) {
  g_autofree char* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  return valid;
}

// GTK reads a single underscore in a button label as marking the shortcut key and a doubled one as
// a plain underscore, so "save_as" is passed on as "save__as".
std::string literal_mnemonic(std::string_view label) {
  std::string out;
  out.reserve(label.size());
  for (char c : label) {
    out.push_back(c);
    if (c == '_') out.push_back('_');
  }
  return out;
}

// Extensions are expected without their dot: "png" becomes "*.png" and "tar.gz" becomes
// "*.tar.gz".
std::vector<std::string> filter_patterns(const Filter& filter) {
  std::vector<std::string> patterns;
  patterns.reserve(filter.extensions.size());
  for (const std::string& extension : filter.extensions) patterns.push_back("*." + extension);
  return patterns;
}

// Stops at the first option of the wrong type and returns its error, so nothing has been shown
// when a call is refused.
Result<ChooserOptions> read_chooser_options(const Invocation& call, bool save) {
  Result<json> argument = args::required<json>(call, "options");
  if (!argument) return Error{argument.error()};
  const json& options = argument.value();
  ChooserOptions out;

  Result<std::optional<std::string>> title = field<std::string>(call, options, "title");
  if (!title) return Error{title.error()};
  out.title = std::move(title.value());
  Result<std::vector<Filter>> filters = read_filters(call, options);
  if (!filters) return Error{filters.error()};
  out.filters = std::move(filters.value());
  Result<std::optional<std::string>> default_path = field<std::string>(call, options, "defaultPath");
  if (!default_path) return Error{default_path.error()};
  out.default_path = std::move(default_path.value());
  // Accepted for every platform's sake; GTK's chooser offers the button anyway.
  Result<std::optional<bool>> can_create = field<bool>(call, options, "canCreateDirectories");
  if (!can_create) return Error{can_create.error()};
  // A save chooser yields one file, so the three flags below are not even read and keep their
  // defaults.
  if (save) return out;

  // Pairs each key with the field it fills; an absent or null flag counts as false.
  for (auto [key, target] : {std::pair<const char*, bool*>{"multiple", &out.multiple},
                             {"directory", &out.directory},
                             {"recursive", &out.recursive}}) {
    Result<std::optional<bool>> flag = field<bool>(call, options, key);
    if (!flag) return Error{flag.error()};
    *target = flag.value().value_or(false);
  }
  return out;
}

// The handlers capture this, so the service must outlive the commands it hands out.
std::vector<Command> DialogService::commands() {
  return {
      {"open", [this](Invocation&& call) { choose(std::move(call), false); }},
      {"save", [this](Invocation&& call) { choose(std::move(call), true); }},
      {"confirm", [this](Invocation&& call) { show_message(std::move(call), true); }},
      {"message", [this](Invocation&& call) { show_message(std::move(call), false); }},
  };
}

// State that chooser work on other threads shares with the service. Queued steps hold their own
// share, so they can finish after the service is gone.
struct DialogService::Shared {
  std::shared_ptr<RuntimeAllowList> runtime;
  // Null until start has run; choose uses it without a check.
  WorkerPool* workers = nullptr;
  // Set by on_exit, so that a chooser whose start path is still being looked up then is answered
  // instead of shown.
  bool exiting = false;
  // The dialogs keep themselves alive through their signal handlers; these
  // only let the exit reach the ones still open.
  std::vector<std::weak_ptr<PendingDialog>> open;

  // Clears out closed dialogs on every addition, which keeps the list from growing over a long
  // session.
  void track(const std::shared_ptr<PendingDialog>& dialog) {
    std::erase_if(open, [](const std::weak_ptr<PendingDialog>& entry) { return entry.expired(); });
    open.push_back(dialog);
  }
};

DialogService::DialogService(std::shared_ptr<RuntimeAllowList> runtime) : shared_(std::make_shared<Shared>()) {
  shared_->runtime = std::move(runtime);
}

Result<void> DialogService::start(ServiceHost& host) {
  host_ = &host;
  shared_->workers = &host.desktop_workers();
  return {};
}

void DialogService::on_exit() {
  shared_->exiting = true;
  // Takes the list away first, since dismissing runs signal handlers and the loop should not
  // depend on a list they could reach.
  std::vector<std::weak_ptr<PendingDialog>> still_open = std::move(shared_->open);
  shared_->open.clear();
  for (const std::weak_ptr<PendingDialog>& entry : still_open) {
    // The locked share lasts through dismiss, which needs it once the handlers' shares are
    // dropped.
    if (std::shared_ptr<PendingDialog> dialog = entry.lock()) dialog->dismiss();
  }
}

namespace {

// Builds and shows the chooser, back on the window's thread once its start
// point is known.
void show_chooser(const std::shared_ptr<DialogService::Shared>& shared, Responder responder,
                  const ChooserOptions& options, bool save, const std::optional<StartPoint>& start) {
  // The program is ending: answered as a cancelled chooser would be.
  if (shared->exiting) return responder.resolve(nullptr);
  // Save takes precedence over directory, here and in the title below.
  GtkFileChooserAction action = save                ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string_view fallback_title = save ? kSaveFileTitle : options.directory ? kSelectFolderTitle : kOpenFileTitle;
  std::string title = displayable_text(options.title ? std::string_view(*options.title) : fallback_title);

  // No button labels of our own: GTK's, in the desktop's language.
  ObjectPtr<GtkFileChooserNative> native(gtk_file_chooser_native_new(title.c_str(), nullptr, action, nullptr, nullptr));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native.get());
  if (!save && options.multiple) gtk_file_chooser_set_select_multiple(chooser, TRUE);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  for (size_t i = 0; i < options.filters.size(); ++i) {
    const Filter& filter = options.filters[i];
    // A new filter comes with a floating reference. Sinking it makes it an ordinary one that
    // ObjectPtr can drop, and the chooser keeps its own.
    ObjectPtr<GtkFileFilter> gtk_filter(GTK_FILE_FILTER(g_object_ref_sink(gtk_file_filter_new())));
    gtk_file_filter_set_name(gtk_filter.get(), displayable_text(filter.name).c_str());
    for (const std::string& pattern : filter_patterns(filter)) {
      gtk_file_filter_add_pattern(gtk_filter.get(), displayable_text(pattern).c_str());
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter.get());
    // The first filter is the one active when the chooser opens.
    if (i == 0) gtk_file_chooser_set_filter(chooser, gtk_filter.get());
  }
  if (start) apply_start_point(chooser, *start, save);

  auto pending = std::make_shared<Chooser>(std::move(responder), shared->runtime, *shared->workers, options,
                                           std::move(native));
  // From here the handler's share keeps the chooser alive after this function returns. It is
  // connected and tracked before being shown, so neither a response nor the exit can miss it.
  connect_shared(pending->native(), "response", G_CALLBACK(&Chooser::on_response), pending);
  shared->track(pending);
  gtk_native_dialog_show(pending->native());
}

}  // namespace

void DialogService::choose(Invocation&& call, bool save) {
  Result<ChooserOptions> read = read_chooser_options(call, save);
  if (!read) return call.responder.reject(read.error());
  // Where the chooser starts is asked of the file system on a worker that may
  // wait on a hung mount; the window goes on meanwhile.
  shared_->workers->run([shared = shared_, options = std::move(read).value(), save,
                         responder = std::move(call.responder)]() mutable {
    std::optional<StartPoint> start =
        options.default_path ? look_up_default_path(*options.default_path) : std::nullopt;
    // GTK is used on the main thread, so the result goes back there. The responder sits behind a
    // shared_ptr, which keeps the lambda copyable and lets its const body still move the responder
    // out.
    main_thread::post([shared = std::move(shared), options = std::move(options), save, start = std::move(start),
                       responder = std::make_shared<Responder>(std::move(responder))]() {
      show_chooser(shared, std::move(*responder), options, save, start);
    });
  });
}

// Reads every argument before creating a widget, so a refused call leaves nothing to clean up.
void DialogService::show_message(Invocation&& call, bool confirm) {
  Result<std::string> message = args::required<std::string>(call, "message");
  if (!message) return call.responder.reject(message.error());
  Result<std::optional<std::string>> title = args::optional<std::string>(call, "title");
  if (!title) return call.responder.reject(title.error());
  Result<std::optional<std::string>> kind = args::optional<std::string>(call, "kind");
  if (!kind) return call.responder.reject(kind.error());
  Result<std::optional<std::string>> ok_label = args::optional<std::string>(call, "okButtonLabel");
  if (!ok_label) return call.responder.reject(ok_label.error());
  std::optional<std::string> cancel_label;
  // A plain message does not read cancelButtonLabel, so even a value of the wrong type there is no
  // error.
  if (confirm) {
    Result<std::optional<std::string>> cancel = args::optional<std::string>(call, "cancelButtonLabel");
    if (!cancel) return call.responder.reject(cancel.error());
    cancel_label = std::move(cancel.value());
  }

  std::string heading = displayable_text(title.value() ? std::string_view(*title.value()) : kDefaultMessageTitle);
  std::string body = displayable_text(message.value());
  ButtonPlan plan = plan_buttons(confirm, ok_label.value(), cancel_label);

  // Modal for the whole application, with no parent: the main window takes
  // no input meanwhile, yet the loop runs and the page keeps working.
  GtkWidget* widget = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, message_type(parse_kind(kind.value())),
                                             stock_buttons(plan.stock), "%s", heading.c_str());
  // GTK holds the new window in its list of toplevels until it is
  // destroyed; this reference is ours.
  ObjectPtr<GtkWidget> owned = take_ref(widget);
  GtkMessageDialog* dialog = GTK_MESSAGE_DIALOG(widget);
  // The text is passed as an argument and not as the format, so a "%" in the page's message is
  // shown as it is.
  gtk_message_dialog_format_secondary_text(dialog, "%s", body.c_str());
  gtk_window_set_title(GTK_WINDOW(widget), heading.c_str());
  for (const PlannedButton& button : plan.custom) {
    // The response codes are the ones stock buttons send, so on_response treats both sorts alike.
    // The label is made valid first and its underscores doubled after.
    gtk_dialog_add_button(GTK_DIALOG(widget), literal_mnemonic(displayable_text(button.label)).c_str(),
                          button.accepts ? GTK_RESPONSE_OK : GTK_RESPONSE_CANCEL);
  }
  make_labels_selectable(dialog);

  auto pending = std::make_shared<Message>(std::move(call.responder), confirm, std::move(owned));
  connect_shared(widget, "response", G_CALLBACK(&Message::on_response), pending);
  // Each of the two handlers holds its own share. This one catches endings without a response,
  // such as dismiss, and releases widget_ in every case.
  connect_shared(widget, "destroy", G_CALLBACK(&Message::on_destroy), pending);
  shared_->track(pending);
  gtk_window_present(GTK_WINDOW(widget));
}

}  // namespace corvel::dialog
