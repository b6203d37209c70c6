#include "shell/window.h"

#include "shell/config.h"
#include "shell/page_scheme.h"

namespace corvel {

Result<std::unique_ptr<MainWindow>> MainWindow::create(const std::string& data_dir) {
  std::unique_ptr<MainWindow> self(new MainWindow());

  g_autoptr(WebKitWebsiteDataManager) data_manager =
      webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), nullptr);
  g_autoptr(WebKitWebContext) context = webkit_web_context_new_with_website_data_manager(data_manager);
  page_scheme::register_on(context);

  g_autoptr(WebKitSettings) settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                            nullptr));
  if (view == nullptr) return Error{"the web view could not be created"};

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (window == nullptr) {
    g_object_ref_sink(view);
    g_object_unref(view);
    return Error{"the window could not be created"};
  }
  gtk_window_set_title(GTK_WINDOW(window), std::string(config::kProductName).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config::kDefaultWidth, config::kDefaultHeight);
  gtk_window_set_icon_name(GTK_WINDOW(window), std::string(config::kAppId).c_str());
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(handle_destroy), self.get());

  self->window_ = GTK_WINDOW(window);
  self->view_ = WEBKIT_WEB_VIEW(view);
  return self;
}

MainWindow::~MainWindow() {
  if (window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
}

void MainWindow::load_page() { webkit_web_view_load_uri(view_, page_scheme::start_uri().c_str()); }

void MainWindow::handle_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  self->window_ = nullptr;
  self->view_ = nullptr;
  if (self->destroyed_) self->destroyed_();
}

}  // namespace corvel
