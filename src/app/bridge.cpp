/*
 * Carries the page's calls to the program's commands and their results back to the page. attach
 * injects the bridge script into the top frame and registers a handler that answers messages on
 * the bridge channel. handle refuses calls from another page, unreadable calls and calls that
 * arrive before the context has a state. An accepted call is dispatched as a named command, and
 * send_reply turns its result into the page's return value or error.
 */
#include "app/bridge.hpp"

#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/app_config.hpp"
#include "app/bridge_script.hpp"
#include "app/main_thread.hpp"
#include "commands/args.hpp"
#include "commands/dispatcher.hpp"

namespace quenvar::app {

namespace {

// Where one reply goes: the page's pending call and the script context to
// build its value in. Both are referenced until the reply is sent, which
// happens on the main thread, exactly once.
struct ReplyTarget {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
};

// A success becomes a script string value and a failure an error message; then the references
// taken in handle are dropped and the target is freed, so it must not be touched afterwards.
void send_reply(ReplyTarget* target, const commands::CommandResult& result) {
  if (result) {
    JSCValue* value = jsc_value_new_string(target->js, result->c_str());
    webkit_script_message_reply_return_value(target->reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(target->reply, result.error().c_str());
  }
  webkit_script_message_reply_unref(target->reply);
  g_object_unref(target->js);
  delete target;
}

void refuse(WebKitScriptMessageReply* reply, std::string_view text) {
  webkit_script_message_reply_return_error_message(reply, std::string(text).c_str());
}

}  // namespace

Bridge::Bridge(std::shared_ptr<commands::AppContext> context) : context_(std::move(context)) {}

void Bridge::attach(WebKitWebView* view) {
  view_ = view;
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  // Only the top frame of the page's own origin gets the bridge.
  const std::string origin_pattern = std::string(kPageOrigin) + "/*";
  const gchar* const allowed[] = {origin_pattern.c_str(), nullptr};
  const std::string source(bridge_script());
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  // The signal is detailed by the channel name, so only messages posted to this channel reach
  // on_message.
  g_signal_connect(manager, (std::string("script-message-with-reply-received::") + kBridgeChannel).c_str(),
                   G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeChannel, nullptr);
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer self) {
  static_cast<Bridge*>(self)->handle(value, reply);
  // Returning TRUE keeps the reply in the bridge's hands; handle answers it either at once or
  // later.
  return TRUE;
}

bool Bridge::page_is_ours() const {
  const gchar* uri = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
  return uri != nullptr && std::string_view(uri).starts_with(std::string(kPageOrigin) + "/");
}

void Bridge::handle(JSCValue* value, WebKitScriptMessageReply* reply) {
  // Each refusal answers the reply at once, and no ReplyTarget is created for it.
  if (!page_is_ours()) return refuse(reply, kForeignPage);
  if (!jsc_value_is_string(value)) return refuse(reply, kUnreadableMessage);
  gchar* raw = jsc_value_to_string(value);
  auto call = commands::read_page_call(raw != nullptr ? raw : "");
  g_free(raw);
  if (!call) return refuse(reply, kUnreadableMessage);
  if (!context_->state) return refuse(reply, kNotReady);

  // Both references keep the reply and its context alive after this handler returns, until
  // send_reply releases them.
  auto* target = new ReplyTarget{webkit_script_message_reply_ref(reply),
                                 JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  const bool taken = commands::dispatch_command(
      commands::App(context_), call->name, call->args, [target](commands::CommandResult result) {
        // The result is sent from the main thread, whatever thread the command finishes on.
        post_to_main([target, result = std::move(result)] { send_reply(target, result); });
      });
  // An unknown name is answered here and now, with the name filled into kCommandNotFound.
  if (!taken) send_reply(target, std::unexpected(fmt::format(fmt::runtime(commands::kCommandNotFound), call->name)));
}

}  // namespace quenvar::app
