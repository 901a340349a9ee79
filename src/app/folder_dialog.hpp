#pragma once
// The native folder dialog, run on the main thread without blocking it: the
// answer comes back through a callback, so a pool thread can wait for it
// while the window stays alive.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtk/gtk.h>

namespace quenvar::app {

class FolderDialog {
 public:
  using Done = std::function<void(std::optional<std::string>)>;

  // Opens a folder dialog titled `title` over `parent` (may be null), starting
  // at the user's home folder. `done` is called once, on the main thread, with
  // the chosen folder or nullopt when the user cancels. Main thread.
  static std::shared_ptr<FolderDialog> open(GtkWindow* parent, const std::string& title, Done done);

  // Closes the dialog if it is still open; `done` gets nullopt.
  void cancel();

  ~FolderDialog();

 private:
  FolderDialog() = default;
  static void on_response(GtkNativeDialog* dialog, gint response, gpointer self);
  void finish(std::optional<std::string> folder);

  GtkFileChooserNative* native_ = nullptr;
  Done done_;
  // Keeps the dialog alive while it is open.
  std::shared_ptr<FolderDialog> self_;
};

}  // namespace quenvar::app
