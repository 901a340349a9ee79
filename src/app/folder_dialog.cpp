/*
 * Runs a native folder chooser whose FolderDialog keeps itself alive through self_ until it has an
 * answer. on_response turns an accepted choice into a filename. Both it and cancel go through
 * finish, which calls done and then drops self_ on an idle turn, so done runs at most once,
 * whichever comes first.
 */
#include "app/folder_dialog.hpp"

namespace quenvar::app {

std::shared_ptr<FolderDialog> FolderDialog::open(GtkWindow* parent, const std::string& title, Done done) {
  std::shared_ptr<FolderDialog> dialog(new FolderDialog());
  dialog->done_ = std::move(done);
  dialog->native_ = gtk_file_chooser_native_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                "_Seleccionar", "_Cancelar");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog->native_), TRUE);
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog->native_), g_get_home_dir());
  g_signal_connect(dialog->native_, "response", G_CALLBACK(on_response), dialog.get());
  dialog->self_ = dialog;
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog->native_));
  return dialog;
}

FolderDialog::~FolderDialog() {
  if (native_ != nullptr) {
    // Disconnecting first keeps a late response from reaching a destroyed object if the native
    // dialog outlives this one.
    g_signal_handlers_disconnect_by_data(native_, this);
    g_object_unref(native_);
  }
}

void FolderDialog::on_response(GtkNativeDialog* dialog, gint response, gpointer self) {
  std::optional<std::string> folder;
  if (response == GTK_RESPONSE_ACCEPT) {
    // An accepted choice with no local path (a null filename) is reported as nullopt, like a
    // cancel.
    gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (chosen != nullptr) folder = std::string(chosen);
    g_free(chosen);
  }
  static_cast<FolderDialog*>(self)->finish(std::move(folder));
}

void FolderDialog::cancel() {
  if (!done_) return;
  gtk_native_dialog_hide(GTK_NATIVE_DIALOG(native_));
  finish(std::nullopt);
}

void FolderDialog::finish(std::optional<std::string> folder) {
  if (!done_) return;
  Done done = std::move(done_);
  done_ = nullptr;
  done(std::move(folder));
  // Let go of the dialog on a later turn: it may be in the middle of
  // emitting its own response.
  auto* keep = new std::shared_ptr<FolderDialog>(std::move(self_));
  g_idle_add(
      [](gpointer held) -> gboolean {
        delete static_cast<std::shared_ptr<FolderDialog>*>(held);
        return G_SOURCE_REMOVE;
      },
      keep);
}

}  // namespace quenvar::app
