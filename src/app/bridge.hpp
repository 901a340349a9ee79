#pragma once
// The program's side of the page bridge: every `invoke` of the page arrives
// here as one message {cmd, args}, goes to the command dispatcher, and its
// reply (from whichever thread the command ended on) is handed back to the
// page on the main thread.
#include <memory>
#include <string_view>

#include <webkit2/webkit2.h>

#include "commands/app.hpp"

namespace quenvar::app {

// Texts of calls refused before they reach a command.
inline constexpr std::string_view kUnreadableMessage = "La página envió una orden que Quenvar no entiende.";
inline constexpr std::string_view kNotReady = "Quenvar aún se está preparando. Inténtalo de nuevo en unos segundos.";
inline constexpr std::string_view kForeignPage = "Esta página no puede dar órdenes a Quenvar.";

class Bridge {
 public:
  // `context` is the application the commands run in; calls made before its
  // state exists are refused with kNotReady.
  explicit Bridge(std::shared_ptr<commands::AppContext> context);
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Injects the page script and takes the page's messages of `view`. Main
  // thread; the bridge must outlive the view.
  void attach(WebKitWebView* view);

 private:
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  void handle(JSCValue* value, WebKitScriptMessageReply* reply);
  bool page_is_ours() const;

  std::shared_ptr<commands::AppContext> context_;
  WebKitWebView* view_ = nullptr;
};

}  // namespace quenvar::app
