#include "shell/app.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <string>

#include "shell/config.h"
#include "shell/logging.h"
#include "shell/paths.h"

namespace corvel {
namespace {

constexpr std::string_view kLogTarget = "corvel::app";

void fail_start(const std::string& description) {
  std::string line = "Running the application failed: " + description + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

App::App() {
  // Registration order is start order and exit-notification order.
  services_.push_back(std::make_unique<logging::LogService>());
}

App::~App() {
  window_.reset();
  if (loop_ != nullptr) g_main_loop_unref(loop_);
}

Result<void> App::start_up() {
  for (auto& service : services_) {
    Result<void> started = service->start(*this);
    if (!started) return Error{"service `" + std::string(service->name()) + "` failed to start: " + started.error()};
  }

  if (!gtk_init_check(nullptr, nullptr)) return Error{"cannot open the display"};
  gdk_set_program_class(std::string(config::kAppId).c_str());

  std::optional<std::string> data = user_data_dir();
  if (!data) return Error{"the data directory is unknown: neither XDG_DATA_HOME nor HOME is set"};
  Result<std::unique_ptr<MainWindow>> window = MainWindow::create(*data + "/" + std::string(config::kAppId));
  if (!window) return Error{window.error()};
  window_ = std::move(window).value();
  window_->on_destroyed([this] { request_exit(0); });
  if (window_hook_) window_hook_(*window_);
  window_->load_page();
  gtk_widget_show_all(GTK_WIDGET(window_->window()));
  gtk_window_present(window_->window());
  return {};
}

int App::run(int argc, char** argv) {
  (void)argc;
  (void)argv;
  g_set_prgname(std::string(config::kAppId).c_str());
  g_set_application_name(std::string(config::kProductName).c_str());
  logging::install_writer();

  loop_ = g_main_loop_new(nullptr, FALSE);
  Result<void> started = start_up();
  if (!started) {
    fail_start(started.error());
    return 101;
  }
  logging::log(logging::Level::kDebug, kLogTarget, "window created, running the event loop");
  g_main_loop_run(loop_);
  shut_down();
  return exit_code_.load();
}

void App::request_exit(int code) {
  exit_code_.store(code);
  // The loop may be quit from any thread; GMainLoop handles the wake-up.
  if (loop_ != nullptr) g_main_loop_quit(loop_);
}

void App::shut_down() {
  for (auto& service : services_) service->on_exit();
  window_.reset();
}

}  // namespace corvel
