#include "window.h"

#include <optional>

#include "config.h"
#include "page_scheme.h"

namespace corvel {

namespace {

GdkAtom uri_list_target(GdkDragContext* context) {
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* item = gdk_drag_context_list_targets(context); item != nullptr; item = item->next) {
    if (GDK_POINTER_TO_ATOM(item->data) == uri_list) return uri_list;
  }
  return GDK_NONE;
}

// A dropped file URI as the absolute path the page uses; other URIs (links)
// are no files and are left out.
std::optional<std::string> path_of(const char* uri) {
  g_autofree char* path = g_filename_from_uri(uri, nullptr, nullptr);
  if (path == nullptr || path[0] != '/') return std::nullopt;
  g_autofree char* text = g_utf8_make_valid(path, -1);
  return std::string(text);
}

// Every list scrolls on its own. Scrolled on a thread of their own, the lists
// become layers that the compositor keeps rasterising for seconds after a big
// board is drawn, so the board, the search filter and the status line lag
// behind. Scrolled on the page's thread, a frame paints only what changed
// (docs/benchmarks.md has the figures).
void scroll_on_the_page_thread(WebKitSettings* settings) {
  g_autoptr(WebKitFeatureList) features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (g_strcmp0(webkit_feature_get_identifier(feature), "ThreadedScrolling") == 0) {
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
}

// A machine without a GPU has only Mesa's software OpenGL. Composited there,
// every frame is a software GL pass over the whole window and each new
// drawing operation first compiles its shaders with LLVM (a few hundred
// milliseconds, at random moments after a drag). Painted without
// compositing, a frame touches only what changed: a status line shown or
// hidden costs a fifth as much, and nothing is compiled.
bool has_gpu() {
  g_autoptr(GDir) dri = g_dir_open("/dev/dri", 0, nullptr);
  if (dri == nullptr) return false;
  while (const char* name = g_dir_read_name(dri)) {
    if (g_str_has_prefix(name, "renderD")) return true;
  }
  return false;
}

}  // namespace

Result<std::unique_ptr<MainWindow>> MainWindow::create(const std::string& data_dir,
                                                       std::function<void(WebKitURISchemeRequest*)> ipc) {
  std::unique_ptr<MainWindow> self(new MainWindow());

  g_autoptr(WebKitWebsiteDataManager) data_manager =
      webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), nullptr);
  g_autoptr(WebKitWebContext) context = webkit_web_context_new_with_website_data_manager(data_manager);
  page_scheme::register_on(context, std::move(ipc));

  g_autoptr(WebKitSettings) settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  scroll_on_the_page_thread(settings);
  if (!has_gpu()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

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
  // The notice sits above the view and stays hidden (left out of the
  // window's show-all) until there is something to say; the view fills the
  // window otherwise.
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* notice = gtk_info_bar_new();
  gtk_info_bar_set_message_type(GTK_INFO_BAR(notice), GTK_MESSAGE_WARNING);
  GtkWidget* notice_text = gtk_label_new(nullptr);
  gtk_label_set_line_wrap(GTK_LABEL(notice_text), TRUE);
  gtk_label_set_xalign(GTK_LABEL(notice_text), 0);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(notice))), notice_text);
  gtk_widget_show(notice_text);
  GtkWidget* notice_button = gtk_info_bar_add_button(GTK_INFO_BAR(notice), "", GTK_RESPONSE_ACCEPT);
  gtk_widget_show(notice_button);
  gtk_widget_set_no_show_all(notice, TRUE);
  gtk_box_pack_start(GTK_BOX(box), notice, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), view, TRUE, TRUE, 0);
  gtk_widget_show(box);
  gtk_container_add(GTK_CONTAINER(window), box);
  g_signal_connect(notice, "response", G_CALLBACK(handle_notice_response), self.get());
  g_signal_connect(window, "destroy", G_CALLBACK(handle_destroy), self.get());
  // Connected before WebKit's own handlers run, so a drop of files never
  // reaches the page (and a dropped link never navigates it).
  g_signal_connect(view, "drag-drop", G_CALLBACK(handle_drag_drop), self.get());
  g_signal_connect(view, "drag-data-received", G_CALLBACK(handle_drag_data), self.get());
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(handle_process_ended), self.get());

  self->window_ = GTK_WINDOW(window);
  self->view_ = WEBKIT_WEB_VIEW(view);
  self->notice_ = GTK_INFO_BAR(notice);
  self->notice_text_ = GTK_LABEL(notice_text);
  self->notice_button_ = GTK_BUTTON(notice_button);
  return self;
}

MainWindow::~MainWindow() {
  if (window_ != nullptr) {
    // The view may outlive us a little in WebKit's hands.
    if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, this);
    if (notice_ != nullptr) g_signal_handlers_disconnect_by_data(notice_, this);
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
}

void MainWindow::load_page() { webkit_web_view_load_uri(view_, page_scheme::start_uri().c_str()); }

void MainWindow::show_notice(const std::string& text, const std::string& button, std::function<void()> pressed) {
  if (notice_ == nullptr || window_ == nullptr) return;
  notice_pressed_ = std::move(pressed);
  gtk_label_set_text(notice_text_, text.c_str());
  gtk_button_set_label(notice_button_, button.c_str());
  gtk_widget_show(GTK_WIDGET(notice_));
  // The dead view keeps the keyboard otherwise: Enter or Space now reloads.
  gtk_widget_grab_focus(GTK_WIDGET(notice_button_));
}

void MainWindow::hide_notice() {
  if (notice_ == nullptr || window_ == nullptr) return;
  gtk_widget_hide(GTK_WIDGET(notice_));
  notice_pressed_ = nullptr;
}

bool MainWindow::notice_shown() const {
  return notice_ != nullptr && window_ != nullptr && gtk_widget_get_visible(GTK_WIDGET(notice_));
}

void MainWindow::handle_notice_response(GtkInfoBar*, gint response, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (response != GTK_RESPONSE_ACCEPT) return;
  std::function<void()> pressed = std::move(self->notice_pressed_);
  self->hide_notice();
  // The keyboard goes back to the board, not to whatever GTK picks next.
  if (self->view_ != nullptr) gtk_widget_grab_focus(GTK_WIDGET(self->view_));
  if (pressed) pressed();
}

gboolean MainWindow::handle_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                                      gpointer data) {
  GdkAtom target = uri_list_target(context);
  if (target == GDK_NONE) return FALSE;  // the page's own card and list drags
  auto* self = static_cast<MainWindow*>(data);
  const int scale = gtk_widget_get_scale_factor(widget);
  self->drop_pending_ = true;
  self->drop_x_ = static_cast<double>(x) * scale;
  self->drop_y_ = static_cast<double>(y) * scale;
  gtk_drag_get_data(widget, context, target, time);
  g_signal_stop_emission_by_name(widget, "drag-drop");
  return TRUE;
}

void MainWindow::handle_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                                  guint, guint time, gpointer user_data) {
  auto* self = static_cast<MainWindow*>(user_data);
  if (!self->drop_pending_) return;
  self->drop_pending_ = false;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> paths;
  g_auto(GStrv) uris = gtk_selection_data_get_uris(data);
  for (char** uri = uris; uri != nullptr && *uri != nullptr; ++uri) {
    if (std::optional<std::string> path = path_of(*uri)) paths.push_back(std::move(*path));
  }
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
  if (!paths.empty() && self->dropped_) self->dropped_(paths, self->drop_x_, self->drop_y_);
}

void MainWindow::handle_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (self->view_ == nullptr || !self->process_ended_) return;
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return self->process_ended_("crashed");
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return self->process_ended_("over its memory limit");
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return self->process_ended_("ended on request");
  }
  self->process_ended_("for an unknown reason");
}

void MainWindow::handle_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  self->window_ = nullptr;
  self->view_ = nullptr;
  self->notice_ = nullptr;
  if (self->destroyed_) self->destroyed_();
}

}  // namespace corvel
