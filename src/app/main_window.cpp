/*
 * Owns the main GTK window and its web view. The window's reference is sunk, so this object
 * decides when the window goes away, and a close from the window manager only hides it.
 */
#include "app/main_window.hpp"

#include "app/app_config.hpp"

namespace quenvar::app {

namespace {

gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer) {
  gtk_widget_hide(window);
  return TRUE;  // the close is prevented: only hidden
}

}  // namespace

MainWindow::MainWindow(GtkApplication* application, const WebViewOptions& options) {
  window_ = GTK_WINDOW(gtk_application_window_new(application));
  // Taking the floating reference keeps window_ valid until the destructor's unref, even after
  // gtk_widget_destroy.
  g_object_ref_sink(window_);
  gtk_window_set_title(window_, kInitialTitle);
  gtk_window_set_default_size(window_, kWindowWidth, kWindowHeight);
  gtk_widget_set_size_request(GTK_WIDGET(window_), kMinWindowWidth, kMinWindowHeight);
  gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), nullptr);

  view_ = create_page_view(options);
  // The window contains the view, so destroying the window also destroys the view.
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
}

MainWindow::~MainWindow() {
  gtk_widget_destroy(GTK_WIDGET(window_));
  g_object_unref(window_);
}

void MainWindow::open_page(const char* address) {
  webkit_web_view_load_uri(view_, address != nullptr ? address : kStartAddress);
  gtk_widget_show_all(GTK_WIDGET(window_));
}

void MainWindow::show() {
  gtk_window_deiconify(window_);
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_present(window_);
}

void MainWindow::hide() { gtk_widget_hide(GTK_WIDGET(window_)); }

void MainWindow::set_title(std::string_view title) { gtk_window_set_title(window_, std::string(title).c_str()); }

void MainWindow::run_script(const std::string& script) {
  // All the callback arguments are null, so the script's result and any error it raises are
  // discarded.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace quenvar::app
