#include "app.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "clipboard_service.h"
#include "command_line.h"
#include "config.h"
#include "dialog_service.h"
#include "display_loss.h"
#include "draft_service.h"
#include "file_scope.h"
#include "fs_service.h"
#include "logging.h"
#include "main_thread.h"
#include "opener_service.h"
#include "paths.h"
#include "process_service.h"
#include "single_instance.h"
#include "view_recovery.h"
#include "window_state.h"
#include "z85.h"

namespace corvel {
namespace {

constexpr std::string_view kLogTarget = "corvel::app";

// How long an ending program waits for the page's last saves: long enough
// for a big board on a slow disk, short enough that a logout is not held up.
constexpr guint kFinishSavesMs = 3000;

constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Sent to the page when the user closes the window.
constexpr const char* kCloseRequestedEvent = "corvel://close-requested";

// A short answer to the terminal; false when it could not be written (a
// closed or full output), which must not pass for success.
bool print(std::FILE* stream, const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0;
}

void fail_start(const std::string& description) {
  std::string line = "Running the application failed: " + description + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

// Each desktop call waits on one other program, mostly asleep: enough
// threads that a few silent peers leave the rest of those calls room.
App::App()
    : workers_(std::make_unique<WorkerPool>(4)),
      desktop_workers_(std::make_unique<WorkerPool>(16)),
      handed_files_([this](const std::vector<std::string>& files) {
        bridge_->emit(command_line::kFilesToOpenEvent, json(files));
      }) {}

App::~App() {
  window_.reset();
  services_.clear();
  // The services' exit cut short the calls still waiting on other programs;
  // a pool with a job stuck past its time at exit is not waited for again.
  if (abandon_desktop_workers_) WorkerPool::abandon(std::move(desktop_workers_));
  if (abandon_workers_) WorkerPool::abandon(std::move(workers_));
  desktop_workers_.reset();
  workers_.reset();
  if (loop_ != nullptr) g_main_loop_unref(loop_);
}

// Registration order is start order and exit-notification order. Services
// still to come take their slots between these as they arrive.
void App::register_services() {
  auto runtime_allow_list = std::make_shared<RuntimeAllowList>();
  services_.push_back(std::make_unique<clipboard::ClipboardService>());
  services_.push_back(std::make_unique<logging::LogService>());
  services_.push_back(std::make_unique<process::ProcessService>());
  services_.push_back(std::make_unique<dialog::DialogService>(runtime_allow_list));
  auto state_service = std::make_unique<window_state::WindowStateService>(window_state::kAll);
  window_state_ = state_service.get();
  services_.push_back(std::move(state_service));
  services_.push_back(std::make_unique<SingleInstanceService>());
  // What saves leave outside the boards for a while, and the drafts of
  // what no board holds yet, live in the state folder: the user's data, not
  // a cache, yet nothing they would back up or sync by hand.
  std::optional<std::string> state = user_state_dir();
  services_.push_back(std::make_unique<fs::FileService>(
      runtime_allow_list,
      std::make_shared<fs::SaveJournal>(state ? join_path(*state, config::kAppId) : std::string())));
  services_.push_back(std::make_unique<drafts::DraftService>(
      state ? join_path(join_path(*state, config::kAppId), "drafts") : std::string()));
  services_.push_back(std::make_unique<opener::OpenerService>(runtime_allow_list));
}

std::vector<Command> App::window_commands() {
  return {
      {"set_title",
       [this](Invocation&& call) {
         Result<std::string> label = args::required<std::string>(call, "label");
         if (!label) return call.responder.reject(label.error());
         Result<std::string> value = args::required<std::string>(call, "value");
         if (!value) return call.responder.reject(value.error());
         if (label.value() != config::kMainWindowLabel || !window_ || window_->window() == nullptr) {
           return call.responder.reject("window not found");
         }
         // GTK cuts a title at an embedded NUL; the rest of the text is kept.
         gtk_window_set_title(window_->window(), value.value().c_str());
         call.responder.resolve(nullptr);
       }},
  };
}

Result<bool> App::start_up() {
  Result<std::string> key = make_invoke_key();
  if (!key) return Error{"cannot make the invoke key: " + key.error()};
  bridge_ = std::make_unique<Bridge>(std::move(key).value());

  register_services();
  for (auto& service : services_) {
    Result<void> started = service->start(*this);
    if (!started) return Error{"service `" + std::string(service->name()) + "` failed to start: " + started.error()};
    ++started_services_;
    if (exit_requested_.load()) return false;
    bridge_->add_plugin(std::string(service->name()), service->commands());
  }
  // Every service started and no earlier instance took the files: this
  // process is the one that keeps running.
  if (Result<void> afresh = logging::start_afresh_if_due(); !afresh) {
    return Error{"service `log` failed to start: " + afresh.error()};
  }
  bridge_->add_plugin("window", window_commands());

  if (!gtk_init_check(nullptr, nullptr)) return Error{"cannot open the display"};
  gdk_set_program_class(std::string(config::kAppId).c_str());
  // Drafts and saves the file workers hold reach the disk even when the
  // display goes first.
  display_loss::watch([this] { finish_workers(); });

  std::optional<std::string> data = user_data_dir();
  if (!data) return Error{"the data directory is unknown: neither XDG_DATA_HOME nor HOME is set"};
  Result<std::unique_ptr<MainWindow>> window = MainWindow::create(
      *data + "/" + std::string(config::kAppId),
      [this](WebKitURISchemeRequest* request) { bridge_->handle_request(request); });
  if (!window) return Error{window.error()};
  window_ = std::move(window).value();
  window_alive_.store(true);
  // Closing the window waits for the page's last saves; connected after
  // the window state has taken the geometry the close leaves.
  g_signal_connect(window_->window(), "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<App*>(self)->close_requested();
                     return TRUE;
                   }),
                   this);
  window_->on_destroyed([this] {
    window_alive_.store(false);
    bridge_->detach_view(std::string(config::kMainWindowLabel));
    request_exit(0);
  });
  window_->on_files_dropped([this](const std::vector<std::string>& paths, double x, double y) {
    bridge_->emit(Bridge::kDragDropEvent, json{{"paths", paths}, {"position", {{"x", x}, {"y", y}}}});
  });
  bridge_->attach_view(std::string(config::kMainWindowLabel), window_->view());
  view_recovery::watch(*window_, *bridge_, std::string(config::kMainWindowLabel));
  // The saved geometry goes on before the window is first shown, so it
  // never appears at the default place and then jumps.
  const bool show = window_state_->attach(window_->window(), std::string(config::kMainWindowLabel));
  if (window_hook_) window_hook_(*window_);
  window_->load_page();
  if (show) {
    gtk_widget_show_all(GTK_WIDGET(window_->window()));
    gtk_window_present(window_->window());
  } else {
    gtk_widget_show(GTK_WIDGET(window_->view()));
  }
  // The setup step: the files named on our own command line, and after
  // them whatever later launches handed over while this one was starting.
  command_line::deliver_on_first_listen(*bridge_, arguments_);
  const std::string main_label(config::kMainWindowLabel);
  bridge_->on_page_listen([this](const std::string& event) {
    if (event == command_line::kFilesToOpenEvent) handed_files_.page_listens();
  });
  bridge_->on_page_reset([this, main_label](const std::string& label) {
    if (label == main_label) handed_files_.page_gone();
  });
  return true;
}

int App::run(int argc, char** argv) {
  // Answered before anything below runs: no display, bus, log or folder
  // of ours is touched for them.
  command_line::Launch launch = command_line::parse_arguments(std::vector<std::string>(argv, argv + argc));
  switch (launch.action) {
    case command_line::Launch::Action::kHelp:
      return print(stdout, command_line::help_text()) ? 0 : 1;
    case command_line::Launch::Action::kVersion:
      return print(stdout, command_line::version_text()) ? 0 : 1;
    case command_line::Launch::Action::kUsageError:
      print(stderr, launch.error + "\n");
      return command_line::kUsageErrorStatus;
    case command_line::Launch::Action::kRun:
      break;
  }
  arguments_ = std::move(launch.arguments);
  // Overlay scroll bars show whenever the pointer moves over a list or the
  // board, or either scrolls, and then fade out: seconds of frames, each a
  // repaint of the page, which without a GPU cost most of a core after
  // every movement (the idle rows of docs/benchmarks.md). Classic scroll
  // bars stand still. Set before any thread runs, and inherited by the web process; a
  // value the user chose stays.
  g_setenv("GTK_OVERLAY_SCROLLING", "0", FALSE);
  g_set_prgname(std::string(config::kAppId).c_str());
  g_set_application_name(std::string(config::kProductName).c_str());
  logging::install_writer();

  loop_ = g_main_loop_new(nullptr, FALSE);
  Result<bool> started = start_up();
  if (!started) {
    fail_start(started.error());
    return 101;
  }
  if (!started.value()) {
    shut_down();
    return exit_code_.load();
  }
  logging::log(logging::Level::kDebug, kLogTarget,
               "window created, running the event loop (" + std::string(config::kProductName) + " " +
                   std::string(config::kVersion) + ")");
  watch_termination_signals();
  loop_running_ = true;
  if (!exit_requested_.load()) g_main_loop_run(loop_);
  loop_running_ = false;
  stop_watching_termination_signals();
  shut_down();
  finish_workers();
  if (terminating_signal_ != 0) {
    // Ends the way the signal would have ended it, for whoever waits on us.
    logging::log(logging::Level::kInfo, kLogTarget, "ended by signal " + std::to_string(terminating_signal_));
    ::signal(terminating_signal_, SIG_DFL);
    ::raise(terminating_signal_);
  }
  return exit_code_.load();
}

// A board whose last save failed is only in the page (and its draft): the
// page asks the user before the window goes, and ends the program itself
// when they agree. A page that does not listen, or whose process no longer
// answers, is not asked: the window must close whatever happened to it.
void App::close_requested() {
  if (window_ && window_->view() != nullptr && bridge_->has_page_listener(kCloseRequestedEvent) &&
      webkit_web_view_get_is_web_process_responsive(window_->view())) {
    logging::log(logging::Level::kDebug, kLogTarget, "the window is closing: asking the page");
    bridge_->emit(kCloseRequestedEvent, nullptr);
    return;
  }
  request_exit(0);
}

void App::request_exit(int code) {
  if (exit_requested_.exchange(true)) return;
  exit_code_.store(code);
  if (loop_ == nullptr) return;
  if (!window_alive_.load()) {
    // The loop may be quit from any thread; GMainLoop handles the wake-up.
    g_main_loop_quit(loop_);
    return;
  }
  main_thread::post([this] { finish_saves_then_quit(); });
}

// The page owns the board, so only the page knows what is still to be
// written: an autosave waiting for its two seconds, a save on its way.
void App::finish_saves_then_quit() {
  if (finishing_) return;
  finishing_ = true;
  if (!window_ || window_->view() == nullptr || !loop_running_) {
    g_main_loop_quit(loop_);
    return;
  }
  struct Finish {
    App* app;
    GCancellable* cancellable;
    guint timeout = 0;
    bool done = false;
    void end(const char* how) {
      if (done) return;
      done = true;
      if (timeout != 0) g_source_remove(timeout);
      timeout = 0;
      g_cancellable_cancel(cancellable);
      logging::log(logging::Level::kDebug, kLogTarget, std::string("pending saves at exit: ") + how);
      g_main_loop_quit(app->loop_);
    }
  };
  // Shared by the page's answer and the timer; whichever comes first ends it.
  auto* finish = new std::shared_ptr<Finish>(new Finish{this, g_cancellable_new()}, [](Finish* f) {
    g_object_unref(f->cancellable);
    delete f;
  });
  std::shared_ptr<Finish> state = *finish;
  state->timeout = g_timeout_add_full(
      G_PRIORITY_DEFAULT, kFinishSavesMs,
      +[](gpointer data) -> gboolean {
        auto& shared = *static_cast<std::shared_ptr<Finish>*>(data);
        shared->timeout = 0;
        logging::log(logging::Level::kWarn, kLogTarget, "the page's last saves took too long; ending without them");
        shared->end("timed out");
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<Finish>(state), +[](gpointer data) { delete static_cast<std::shared_ptr<Finish>*>(data); });
  webkit_web_view_call_async_javascript_function(
      window_->view(), "return globalThis.corvelFinishSaves ? await globalThis.corvelFinishSaves() : true;", -1,
      nullptr, nullptr, nullptr, state->cancellable,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Finish>> shared(static_cast<std::shared_ptr<Finish>*>(data));
        g_autoptr(GError) error = nullptr;
        g_autoptr(JSCValue) value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, &error);
        if (error != nullptr && !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
          logging::log(logging::Level::kWarn, kLogTarget,
                       std::string("the page could not finish its saves: ") + error->message);
        }
        (*shared)->end(error ? "failed" : "done");
      },
      finish);
}

void App::watch_termination_signals() {
  for (int signal_number : kTerminationSignals) {
    struct Caught {
      App* app;
      int signal_number;
    };
    signal_sources_.push_back(g_unix_signal_add_full(
        G_PRIORITY_HIGH, signal_number,
        +[](gpointer data) -> gboolean {
          auto* caught = static_cast<Caught*>(data);
          logging::log(logging::Level::kInfo, kLogTarget,
                       "signal " + std::to_string(caught->signal_number) + ": finishing the last saves");
          if (caught->app->terminating_signal_ == 0) caught->app->terminating_signal_ = caught->signal_number;
          caught->app->request_exit(128 + caught->signal_number);
          return G_SOURCE_CONTINUE;
        },
        new Caught{this, signal_number}, +[](gpointer data) { delete static_cast<Caught*>(data); }));
  }
}

void App::stop_watching_termination_signals() {
  for (guint source : signal_sources_) g_source_remove(source);
  signal_sources_.clear();
}

void App::emit(const std::string& event, const json& payload) { bridge_->emit(event, payload); }

std::uint32_t App::add_resource(const std::string& window, std::uint64_t page, std::shared_ptr<Resource> resource) {
  return bridge_->add_resource(window, page, std::move(resource));
}

bool App::take_files(std::vector<std::string> files) {
  // Once the end has begun, the page may never listen again.
  if (exit_requested_.load()) return false;
  main_thread::post([this, files = std::move(files)]() mutable {
    if (window_ && window_->window() != nullptr) gtk_window_present(window_->window());
    handed_files_.take(std::move(files));
  });
  return true;
}

// A save already handed to a file worker finishes before the process ends,
// whether a signal ends it or not; but a job stuck in a system call (a hung
// network mount) holds the end no longer than this.
constexpr auto kFileWorkersAtExit = std::chrono::seconds(5);
// Their exit cut short the desktop calls still waiting on other programs.
constexpr auto kDesktopWorkersAtExit = std::chrono::seconds(2);

void App::finish_workers() {
  auto finish = [](WorkerPool& pool, std::chrono::milliseconds limit, std::string_view what) {
    if (pool.wait_idle(limit)) return false;
    logging::log(logging::Level::kWarn, kLogTarget,
                 std::string(what) + " did not end within " + std::to_string(limit.count() / 1000) +
                     " s; the program ends without them");
    return true;
  };
  abandon_workers_ = finish(*workers_, kFileWorkersAtExit, "file requests");
  abandon_desktop_workers_ = finish(*desktop_workers_, kDesktopWorkersAtExit, "calls to other programs");
}

void App::shut_down() {
  // Only services that started hear about the exit.
  for (size_t i = 0; i < started_services_ && i < services_.size(); ++i) services_[i]->on_exit();
  if (bridge_) bridge_->detach_view(std::string(config::kMainWindowLabel));
  window_.reset();
}

}  // namespace corvel
