/*
 * Holds the page-side script and builds the statements that push program events into the page. The
 * script wraps each invoke into one JSON message {cmd, args} and parses the reply back from JSON.
 * It keeps a map from event name to a set of listener wrappers. event_script writes a call to the
 * hidden window.__quenvarDeliver, which that script defines, so an event reaches the listeners
 * registered under its name.
 */
#include "app/bridge_script.hpp"

#include "platform/json_text.hpp"

#include <nlohmann/json.hpp>

namespace quenvar::app {

namespace {

// The script returns early when the channel is missing or window.quenvar already exists, so a
// second injection leaves the first bridge in place. An undefined args becomes {}, and a value
// JSON.stringify cannot write (a cycle, a BigInt) rejects the promise instead of throwing. deliver
// walks a copy of each set, so a listener may unlisten while events are being delivered, and one
// listener's exception is logged without stopping the others.
constexpr std::string_view kBridgeScript = R"js((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.quenvar;
  if (!channel || window.quenvar) return;
  const send = channel.postMessage.bind(channel);
  const listeners = new Map();

  const failure = (reason) => {
    const text = reason instanceof Error ? reason.message : String(reason);
    const error = new Error(text);
    Object.defineProperty(error, 'toString', { value: () => text });
    return error;
  };

  const invoke = (name, args) => {
    let message;
    try {
      message = JSON.stringify({ cmd: String(name), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(failure(e));
    }
    return send(message).then((reply) => JSON.parse(reply), (reason) => { throw failure(reason); });
  };

  const listen = (event, handler) => {
    const name = String(event);
    let entries = listeners.get(name);
    if (!entries) listeners.set(name, (entries = new Set()));
    const entry = (payload) => handler({ event: name, payload });
    if (typeof handler === 'function') entries.add(entry);
    const unlisten = () => { entries.delete(entry); };
    const subscription = () => unlisten();
    subscription.then = (ok, fail) => Promise.resolve(unlisten).then(ok, fail);
    subscription.catch = (fail) => Promise.resolve(unlisten).catch(fail);
    return subscription;
  };

  const deliver = (event, payload) => {
    const entries = listeners.get(event);
    if (!entries) return;
    for (const entry of [...entries]) {
      try {
        entry(payload);
      } catch (e) {
        console.error(e);
      }
    }
  };

  Object.defineProperty(window, '__quenvarDeliver', { value: deliver });
  const bridge = Object.freeze({ invoke, listen });
  Object.defineProperty(window, 'quenvar', { value: bridge, enumerable: true });
})();
)js";

}  // namespace

std::string_view bridge_script() { return kBridgeScript; }

std::string event_script(std::string_view event, std::string_view payload) {
  // The payload goes into the script as a literal, so it is parsed and
  // written again by the JSON writer: text that is not JSON never runs.
  auto parsed = nlohmann::ordered_json::parse(payload, nullptr, false);
  // A payload that is not JSON gives "", which GtkHost::emit reads as nothing to send.
  if (parsed.is_discarded()) return {};
  // The event name is also written as a JSON string, so quotes or backslashes in it cannot end the
  // literal. The guard makes the statement do nothing on a page without the bridge, and the
  // trailing undefined leaves the statement with no value.
  return "window.__quenvarDeliver && window.__quenvarDeliver(" +
         platform::json_text(nlohmann::ordered_json(std::string(event))) + ", " + platform::json_text(parsed) +
         "); undefined;";
}

}  // namespace quenvar::app
