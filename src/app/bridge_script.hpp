#pragma once
// The page's side of the bridge, injected into the top frame of the page's
// own origin before any page script runs. It defines one frozen object,
// reachable as window.quenvar:
//
//   invoke(name, args) -> Promise
//     resolved with the command's JSON reply (null for a command that returns
//     nothing); rejected with an Error whose message is the command's Spanish
//     text, and which also reads as that bare text wherever it is turned into
//     text (String(e), `${e}`, textContent), so the page can show it as it comes.
//   listen(event, handler) -> unlisten
//     the handler receives {event, payload} for each event the program sends.
//     The answer can be called at once to stop listening, and can also be
//     awaited, giving that same stop function.
#include <string>
#include <string_view>

namespace quenvar::app {

// The script's text.
std::string_view bridge_script();

// The statement that hands one event to the page's listeners, or "" when
// `payload` is not JSON text (then nothing is to be sent).
std::string event_script(std::string_view event, std::string_view payload);

}  // namespace quenvar::app
