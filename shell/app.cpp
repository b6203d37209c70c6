#include "shell/app.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <string>

#include "services/clipboard_service.h"
#include "services/dialog_service.h"
#include "services/fs_scope.h"
#include "services/fs_service.h"
#include "services/opener_service.h"
#include "services/process_service.h"
#include "shell/command_line.h"
#include "shell/config.h"
#include "shell/logging.h"
#include "shell/main_thread.h"
#include "shell/paths.h"
#include "shell/single_instance.h"
#include "shell/view_recovery.h"
#include "shell/window_state.h"
#include "shell/z85.h"

namespace corvel {
namespace {

constexpr std::string_view kLogTarget = "corvel::app";

void fail_start(const std::string& description) {
  std::string line = "Running the application failed: " + description + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

// Each desktop call waits on one other program, mostly asleep: enough
// threads that a few silent peers leave the rest of those calls room.
App::App() : workers_(std::make_unique<WorkerPool>(4)), desktop_workers_(std::make_unique<WorkerPool>(16)) {}

App::~App() {
  window_.reset();
  services_.clear();
  // The services' exit cut short the calls still waiting on other programs.
  desktop_workers_.reset();
  workers_.reset();
  if (loop_ != nullptr) g_main_loop_unref(loop_);
}

// Registration order is start order and exit-notification order. Services
// still to come take their slots between these as they arrive.
void App::register_services() {
  auto runtime_allow_list = std::make_shared<fs::RuntimeAllowList>();
  services_.push_back(std::make_unique<clipboard::ClipboardService>());
  services_.push_back(std::make_unique<logging::LogService>());
  services_.push_back(std::make_unique<process::ProcessService>());
  services_.push_back(std::make_unique<dialog::DialogService>(runtime_allow_list));
  auto state_service = std::make_unique<window_state::WindowStateService>(window_state::kAll);
  window_state_ = state_service.get();
  services_.push_back(std::move(state_service));
  services_.push_back(std::make_unique<SingleInstanceService>());
  services_.push_back(std::make_unique<fs::FileService>(runtime_allow_list));
  services_.push_back(std::make_unique<opener::OpenerService>());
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

  std::optional<std::string> data = user_data_dir();
  if (!data) return Error{"the data directory is unknown: neither XDG_DATA_HOME nor HOME is set"};
  Result<std::unique_ptr<MainWindow>> window = MainWindow::create(
      *data + "/" + std::string(config::kAppId),
      [this](WebKitURISchemeRequest* request) { bridge_->handle_request(request); });
  if (!window) return Error{window.error()};
  window_ = std::move(window).value();
  window_alive_.store(true);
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
  // The setup step: the files named on our own command line.
  command_line::deliver_on_first_listen(*bridge_, arguments_);
  return true;
}

int App::run(int argc, char** argv) {
  arguments_.assign(argv, argv + argc);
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
  logging::log(logging::Level::kDebug, kLogTarget, "window created, running the event loop");
  g_main_loop_run(loop_);
  shut_down();
  return exit_code_.load();
}

void App::request_exit(int code) {
  exit_code_.store(code);
  exit_requested_.store(true);
  // The loop may be quit from any thread; GMainLoop handles the wake-up.
  if (loop_ != nullptr) g_main_loop_quit(loop_);
}

void App::emit(const std::string& event, const json& payload) { bridge_->emit(event, payload); }

std::uint32_t App::add_resource(const std::string& window, std::uint64_t page, std::shared_ptr<Resource> resource) {
  return bridge_->add_resource(window, page, std::move(resource));
}

bool App::present_main_window() {
  if (!window_alive_.load()) return false;
  main_thread::post([this] {
    if (window_ && window_->window() != nullptr) gtk_window_present(window_->window());
  });
  return true;
}

void App::shut_down() {
  // Only services that started hear about the exit.
  for (size_t i = 0; i < started_services_ && i < services_.size(); ++i) services_[i]->on_exit();
  if (bridge_) bridge_->detach_view(std::string(config::kMainWindowLabel));
  window_.reset();
}

}  // namespace corvel
