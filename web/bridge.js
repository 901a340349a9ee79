// The page's only way to the program. The window injects `window.quenvar`
// ({invoke(name, args) -> Promise, listen(event, handler) -> unlisten}) before
// any page script runs; everything else in the page goes through this module,
// so the rest of the page never touches a global of the host.

const NO_BRIDGE = 'No se puede hablar con Quenvar: vuelve a abrir la ventana.';

function host() {
  const q = globalThis.quenvar;
  return q && typeof q.invoke === 'function' ? q : null;
}

// A failed command carries one Spanish sentence; whatever shape the host gives
// it (a text, an Error, an object with a message), the page shows only that text.
export function errText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string') return e.message;
  if (e && typeof e.error === 'string') return e.error;
  return String(e ?? '');
}

// Calls a command by name with one object of named arguments; the promise gives
// the command's reply or is rejected with its Spanish text.
// The moment the program first answers is marked in the page's performance
// timeline, where the start-up measurement of the windowed program reads it.
const FIRST_ANSWER = 'quenvar-primera-respuesta';
let answered = false;
function markFirstAnswer() {
  if (answered) return;
  answered = true;
  globalThis.performance?.mark?.(FIRST_ANSWER);
}

// Replies are delivered only to the account that asked: after a sign-out,
// an answer still due to a command of the previous account never settles, so
// nothing of it reaches the state or the screen of the next one.
let generation = 0;
const NEVER = new Promise(() => {});

export function dropPendingReplies() {
  generation += 1;
}

export function invoke(name, args = {}) {
  const q = host();
  if (!q) return Promise.reject(NO_BRIDGE);
  const asked = generation;
  try {
    return Promise.resolve(q.invoke(name, args ?? {})).then((reply) => {
      markFirstAnswer();
      return asked === generation ? reply : NEVER;
    }, (e) => {
      markFirstAnswer();
      if (asked !== generation) return NEVER;
      throw errText(e);
    });
  } catch (e) {
    return Promise.reject(errText(e));
  }
}

// Events reach the handler as their bare payload. A host that wraps them as
// {event, payload} is unwrapped here so that no view has to care.
function payloadOf(message) {
  if (message && typeof message === 'object' && !Array.isArray(message) && 'payload' in message && 'event' in message) {
    return message.payload;
  }
  return message;
}

// Subscribes to a program event; gives (a promise of) the function that ends
// the subscription. Without a host there is nothing to hear.
export function listen(event, handler) {
  const q = host();
  if (!q || typeof q.listen !== 'function') return Promise.resolve(() => {});
  return Promise.resolve(q.listen(event, (message) => handler(payloadOf(message))));
}
