#pragma once
// The program's one window and its web view. Closing it only hides it: the
// program lives on in the notification area with its background work, and a
// second start or the icon brings the window back.
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/web_view.hpp"

namespace quenvar::app {

class MainWindow {
 public:
  // Creates the window (titled "Quenvar", 940 × 680, at least 720 × 520,
  // centred) with its web view, not yet shown and not yet loading the page.
  MainWindow(GtkApplication* application, const WebViewOptions& options);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }

  // Loads the page (from its start address unless told another address of
  // the page's origin) and shows the window.
  void open_page(const char* address = nullptr);
  // Restores the window from the minimised state, shows it and gives it the
  // keyboard focus, in this order.
  void show();
  void hide();
  void set_title(std::string_view title);
  // Runs a statement in the page, not waiting for it. A failure is ignored.
  void run_script(const std::string& script);

 private:
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace quenvar::app
