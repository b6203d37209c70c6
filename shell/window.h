// The one window, `main`, and the web view that fills it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace corvel {

class MainWindow {
 public:
  // `data_dir` keeps the page's local storage between runs; `ipc` receives
  // the bridge's requests on the page scheme.
  static Result<std::unique_ptr<MainWindow>> create(const std::string& data_dir,
                                                    std::function<void(WebKitURISchemeRequest*)> ipc);
  ~MainWindow();

  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }

  // Called once when the user closes the window (after GTK destroyed it).
  void on_destroyed(std::function<void()> callback) { destroyed_ = std::move(callback); }

  // Files dropped on the window: absolute paths in drop order and the drop
  // point in physical pixels of the web view. The page never sees them.
  using DropCallback = std::function<void(const std::vector<std::string>&, double x, double y)>;
  void on_files_dropped(DropCallback callback) { dropped_ = std::move(callback); }

  // Called when the web view's process has ended under the page (a crash,
  // the memory limit, a kill), with a few words on why. The window then
  // shows the last picture and nothing in it runs.
  void on_web_process_ended(std::function<void(std::string_view reason)> callback) {
    process_ended_ = std::move(callback);
  }

  void load_page();

  // A line of text with one button above the page, for what the page
  // cannot say itself (its process is gone). A second call replaces the
  // first; the button hides the notice, then calls `pressed`.
  void show_notice(const std::string& text, const std::string& button, std::function<void()> pressed);
  void hide_notice();
  bool notice_shown() const;

 private:
  MainWindow() = default;
  static void handle_destroy(GtkWidget* widget, gpointer self);
  static gboolean handle_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                                   gpointer self);
  static void handle_drag_data(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* data,
                               guint info, guint time, gpointer self);
  static void handle_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);

  static void handle_notice_response(GtkInfoBar* bar, gint response, gpointer self);

  GtkWindow* window_ = nullptr;  // owned by GTK's toplevel list until destroyed
  WebKitWebView* view_ = nullptr;
  // Owned by the window's widget tree, like the view.
  GtkInfoBar* notice_ = nullptr;
  GtkLabel* notice_text_ = nullptr;
  GtkButton* notice_button_ = nullptr;
  std::function<void()> notice_pressed_;
  std::function<void()> destroyed_;
  DropCallback dropped_;
  std::function<void(std::string_view)> process_ended_;
  bool drop_pending_ = false;
  double drop_x_ = 0;
  double drop_y_ = 0;
};

}  // namespace corvel
