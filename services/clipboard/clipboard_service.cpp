/*
 * Opens the desktop clipboard, Wayland first and X11 as the fallback, and answers the page's two
 * text commands from it. start() has to come before the commands run, since their handlers use the
 * host and the connection it stores. A handler checks its arguments first, then queues the backend
 * call under one key, and the responder travels with the job. A failed opening does not fail the
 * start: the error is kept and answered to the calls.
 */
#include "clipboard_service.h"

#include <glib.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "clipboard_wayland.h"
#include "clipboard_x11.h"
#include "log.h"
#include "service_host.h"
#include "worker_pool.h"

namespace corvel::clipboard {
namespace {

using logging::Level;

// Calls run one at a time in arrival order; a read that waits for a silent
// owner holds back the calls behind it, never the window nor a file command.
constexpr const char* kQueue = "clipboard";

}  // namespace

Connection::Connection(Result<std::shared_ptr<Backend>> opened) {
  if (opened) {
    backend_ = std::move(opened).value();
  } else {
    error_ = opened.error();
  }
}

Result<std::string> Connection::read_text() {
  std::lock_guard guard(lock_);
  if (!backend_) return Error{error_};
  return backend_->read_text();
}

Result<void> Connection::write_text(const std::string& text) {
  std::lock_guard guard(lock_);
  if (!backend_) return Error{error_};
  return backend_->write_text(text);
}

// Takes the same lock as the calls, so it waits for one in progress. Calls that come later get the
// closed error, and a second close finds no backend and returns.
void Connection::close() {
  std::lock_guard guard(lock_);
  if (!backend_) return;
  backend_->close();
  backend_.reset();
  error_ = error_text(Failure::kUnknown, "the clipboard connection is closed");
}

Opened open_connection() {
  std::string wayland_error;
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // A variable that is set but empty counts as unset; X11 is then opened with no Wayland error to
  // report.
  if (wayland != nullptr && *wayland != '\0') {
    Result<std::shared_ptr<Backend>> opened = open_wayland_clipboard();
    if (opened) return {std::move(opened), {}};
    wayland_error = opened.error();
  }
  return {open_x11_clipboard(), std::move(wayland_error)};
}

// Records about the opening wait for the loop: the clipboard opens before
// the log service starts, and earlier records would be lost.
struct EarlyRecords {
  unsigned* source;
  std::vector<std::pair<Level, std::string>> records;
};

ClipboardService::~ClipboardService() {
  // The pending callback writes 0 through its pointer to deferred_log_, so it must not outlive
  // this object. Removing the source also frees the records.
  if (deferred_log_ != 0) g_source_remove(deferred_log_);
}

Result<void> ClipboardService::start(ServiceHost& host) {
  host_ = &host;
  Opened opened = open_connection();
  auto early = std::make_unique<EarlyRecords>();
  early->source = &deferred_log_;
  if (!opened.wayland_error.empty()) {
    early->records.emplace_back(Level::kWarn, std::string(kWaylandFallbackWarning) + opened.wayland_error);
  }
  if (!opened.clipboard) {
    early->records.emplace_back(Level::kError, "No clipboard is available: " + opened.clipboard.error());
  }
  if (!early->records.empty()) {
    // The source owns the records from here: its destroy function deletes them whether the
    // callback ran or the source was removed before that.
    deferred_log_ = g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* pending = static_cast<EarlyRecords*>(data);
          for (const auto& [level, message] : pending->records) logging::log(level, kLogTarget, message);
          *pending->source = 0;
          return G_SOURCE_REMOVE;
        },
        early.release(), [](gpointer data) { delete static_cast<EarlyRecords*>(data); });
  }
  connection_ = std::make_shared<Connection>(std::move(opened.clipboard));
  return {};
}

std::vector<Command> ClipboardService::commands() {
  return {
      {"write_text",
       [this](Invocation&& call) {
         Result<std::string> text = args::required<std::string>(call, "text");
         if (!text) return call.responder.reject(text.error());
         // Names the content for clipboard history tools on other
         // platforms; the X11 and Wayland protocols have no place for it.
         Result<std::optional<std::string>> label = args::optional<std::string>(call, "label");
         if (!label) return call.responder.reject(label.error());
         // The job captures the connection itself and not the service, so it can still run after
         // the service is gone.
         host_->desktop_workers().run_serial(kQueue, [connection = connection_, text = std::move(text).value(),
                                                      responder = std::move(call.responder)]() mutable {
           Result<void> written = connection->write_text(text);
           if (!written) return responder.reject(written.error());
           responder.resolve(nullptr);
         });
       }},
      {"read_text",
       [this](Invocation&& call) {
         host_->desktop_workers().run_serial(kQueue, [connection = connection_, responder = std::move(call.responder)]() mutable {
           Result<std::string> text = connection->read_text();
           if (!text) return responder.reject(text.error());
           responder.resolve(json(std::move(text).value()));
         });
       }},
  };
}

void ClipboardService::on_exit() {
  // Null when start() never ran.
  if (connection_) connection_->close();
}

}  // namespace corvel::clipboard
