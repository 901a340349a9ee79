// Every operation on a project runs through here: the card shows a turning
// wheel with the operation's label while it runs, and an Outcome becomes a
// notice (and, with conflicting files, the card's conflict box).
import { errText } from './bridge.js';
import { render } from './render.js';
import { onAccountEnd, state, toast } from './state.js';

// The operations under way per project, oldest first. The card shows the
// label of the newest; an operation that ends removes only its own entry, so
// a second operation on the same project keeps the card busy until it ends too.
const running = new Map();
let nextTicket = 0;

// Operations of an account that signed out never end for the page (their
// replies are dropped): they must not keep a card of the next account busy.
onAccountEnd(() => running.clear());

function showLabel(id) {
  const list = running.get(id);
  if (list && list.length) state.busy.set(id, list[list.length - 1].label);
  else {
    running.delete(id);
    state.busy.delete(id);
  }
}

export async function withBusy(id, label, operation) {
  const key = String(id);
  const ticket = ++nextTicket;
  if (!running.has(key)) running.set(key, []);
  running.get(key).push({ ticket, label });
  showLabel(key);
  render();
  let result;
  try {
    result = await operation();
  } catch (e) {
    toast(errText(e), 'error');
    result = undefined;
  } finally {
    const list = running.get(key) ?? [];
    running.set(key, list.filter((op) => op.ticket !== ticket));
    showLabel(key);
    render();
  }
  return result;
}

export function handleOutcome(id, outcome) {
  if (!outcome) return;
  if (outcome.ok) {
    delete state.conflicts[id];
    toast(outcome.message, 'ok');
    return;
  }
  if (Array.isArray(outcome.conflicts) && outcome.conflicts.length) state.conflicts[id] = outcome;
  toast(outcome.message, 'error');
}
