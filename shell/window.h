// The one window, `main`, and the web view that fills it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "shell/result.h"

namespace corvel {

class MainWindow {
 public:
  // `data_dir` keeps the page's local storage between runs.
  static Result<std::unique_ptr<MainWindow>> create(const std::string& data_dir);
  ~MainWindow();

  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }

  // Called once when the user closes the window (after GTK destroyed it).
  void on_destroyed(std::function<void()> callback) { destroyed_ = std::move(callback); }

  void load_page();

 private:
  MainWindow() = default;
  static void handle_destroy(GtkWidget* widget, gpointer self);

  GtkWindow* window_ = nullptr;  // owned by GTK's toplevel list until destroyed
  WebKitWebView* view_ = nullptr;
  std::function<void()> destroyed_;
};

}  // namespace corvel
