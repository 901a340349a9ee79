// The repaint: every view is built whole from the state and put into the view
// element in one assignment. What the user is in the middle of (the field with
// the cursor, its selection, fields marked data-keep such as the sign-in form)
// is carried over, so a repaint the program causes never takes it away.
import { app, state } from './state.js';
import { hook } from './hooks.js';
import { renderLogin, renderStartFailure } from './login.js';
import { renderMain } from './projects.js';

const FIELD = /^(INPUT|TEXTAREA|SELECT)$/;

function isField(el) {
  return !!el && FIELD.test(el.tagName);
}

// A selector that finds "the same" field in the next paint, or null.
function fieldKey(el) {
  if (el.id) return `#${CSS.escape(el.id)}`;
  if (el.dataset.draft !== undefined) return `[data-draft="${CSS.escape(el.dataset.draft)}"]`;
  const form = el.form?.id;
  if (form && el.name) return `#${CSS.escape(form)} [name="${CSS.escape(el.name)}"]`;
  return null;
}

function captureFields() {
  const kept = [];
  for (const el of app.querySelectorAll('[data-keep]')) {
    const key = fieldKey(el);
    if (key) kept.push([key, el.value]);
  }
  const active = document.activeElement;
  let focus = null;
  if (isField(active) && app.contains(active)) {
    const key = fieldKey(active);
    if (key) {
      let range = null;
      try {
        range = [active.selectionStart, active.selectionEnd, active.selectionDirection];
      } catch {
        // selection lists and some input types have no text selection
      }
      focus = { key, range, scroll: active.scrollTop };
    }
  }
  return { kept, focus };
}

function restoreFields({ kept, focus }) {
  for (const [key, value] of kept) {
    const el = app.querySelector(key);
    if (el && el.value !== value) el.value = value;
  }
  if (!focus) return;
  const el = app.querySelector(focus.key);
  if (!el || el.disabled) return;
  el.focus({ preventScroll: true });
  if (focus.range && focus.range[0] !== null) {
    try {
      el.setSelectionRange(focus.range[0], focus.range[1], focus.range[2] ?? 'none');
    } catch {
      // not a text field any more
    }
  }
  el.scrollTop = focus.scroll;
}

// Job logs keep their place: one the user follows at its end keeps following
// new lines, one scrolled up stays where it was.
function captureLogs() {
  const logs = new Map();
  for (const pre of app.querySelectorAll('pre.log[data-job]')) {
    const atEnd = pre.scrollTop + pre.clientHeight >= pre.scrollHeight - 4;
    logs.set(pre.dataset.job, { top: pre.scrollTop, atEnd });
  }
  return logs;
}

function restoreLogs(logs) {
  for (const pre of app.querySelectorAll('pre.log[data-job]')) {
    const before = logs.get(pre.dataset.job);
    pre.scrollTop = !before || before.atEnd ? pre.scrollHeight : before.top;
  }
}

function paintView() {
  if (state.startError !== null) return renderStartFailure();
  if (!state.session) return renderLogin();
  if (state.view === 'reviews' && hook('renderReviews')) return hook('renderReviews')();
  if (state.view === 'detail' && hook('renderDetail')) return hook('renderDetail')();
  return renderMain();
}

export function render() {
  state.pendingRender = false;
  const logs = captureLogs();
  const fields = captureFields();
  paintView();
  restoreLogs(logs);
  restoreFields(fields);
}

// A repaint that can arrive while the user types: put off while a field of
// the view has the keyboard focus. Dialogs lie outside the view and never
// hold a repaint back.
// A press on the view waits too: a repaint between the press and the release
// would replace the element under the pointer and the click would be lost.
let pressing = false;

export function scheduleRender() {
  const el = document.activeElement;
  if (pressing || (isField(el) && app.contains(el))) {
    state.pendingRender = true;
    return;
  }
  render();
}

// Completes a put-off repaint once the focus leaves the view's fields. A move
// to another element of the view (a button whose click repaints anyway) waits:
// repainting first would lose that click.
export function watchTyping() {
  app.addEventListener('focusout', (ev) => {
    if (ev.relatedTarget && app.contains(ev.relatedTarget)) return;
    setTimeout(() => {
      if (state.pendingRender) scheduleRender();
    }, 0);
  });
  app.addEventListener('pointerdown', () => {
    pressing = true;
  });
  // The release may come anywhere; the click it makes is dispatched in the
  // same task, so the put-off repaint runs after it.
  const release = () => {
    if (!pressing) return;
    pressing = false;
    setTimeout(() => {
      if (state.pendingRender) scheduleRender();
    }, 0);
  };
  window.addEventListener('pointerup', release, true);
  window.addEventListener('pointercancel', release, true);
  window.addEventListener('blur', release);
}
