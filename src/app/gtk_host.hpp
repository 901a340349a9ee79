#pragma once
// The real `Host` of the windowed program: what the command layer asks of
// the desktop (page events, the icon, notifications, the folder dialog, the
// file manager, quitting). Every method may be called from any thread; each
// one carries its work to the GTK main thread.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "app/folder_dialog.hpp"
#include "app/main_window.hpp"
#include "app/tray.hpp"
#include "commands/app.hpp"

namespace quenvar::app {

namespace fs = std::filesystem;

class GtkHost final : public commands::Host, public std::enable_shared_from_this<GtkHost> {
 public:
  // `quit` ends the program with the given exit code; it is called on the
  // main thread.
  explicit GtkHost(std::function<void(int)> quit);

  // Main thread: the window the events and dialogs go to (null to detach),
  // and the icon that update_tray repaints.
  void attach_window(MainWindow* window);
  void attach_tray(std::shared_ptr<Tray> tray);
  // Main thread: the program is ending. Open folder dialogs are closed
  // unanswered and later ones answer "cancelled" at once, so that no pool
  // thread stays waiting for the window.
  void close_dialogs();

  void emit(std::string_view event, std::string payload) override;
  void update_tray(std::vector<git::Light> lights, std::size_t project_count) override;
  void notify(std::string title, std::string body) override;
  std::optional<std::string> pick_folder(std::string title) override;
  std::expected<void, std::string> open_folder(const fs::path& folder) override;
  void quit(int code) override;

 private:
  // Runs `work` with this host on the main thread, unless the host is gone by then.
  void on_main(std::function<void(GtkHost&)> work);

  std::function<void(int)> quit_;
  std::atomic<bool> closing_{false};
  // Main thread only.
  MainWindow* window_ = nullptr;
  std::shared_ptr<Tray> tray_ = std::make_shared<NullTray>();
  std::vector<std::weak_ptr<FolderDialog>> dialogs_;
};

// Opens `folder` with the desktop's default handler of folders (the file
// manager), not waiting for it. The error is the system's text. Main thread.
std::expected<void, std::string> open_in_file_manager(const fs::path& folder);

}  // namespace quenvar::app
