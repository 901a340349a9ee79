// The page's one state object, the document's three fixed elements, the
// notice line and the small texts that read the state.
import { dropPendingReplies } from './bridge.js';
import { esc, fmtDate, refreshLabel } from './format.js';

export const app = document.getElementById('app');
export const modalRoot = document.getElementById('modal-root');
export const toastEl = document.getElementById('toast');

// The first element matching the selector, in the document or within root.
export const $ = (selector, root = document) => root.querySelector(selector);

// Everything that belongs to the signed-in account, as it is before anyone
// signs in. The page starts from it and goes back to it at sign-out, so the
// next person at the computer never sees what the previous one had open.
export function initialAccountState() {
  return {
    projects: [],
    open: new Set(),
    panels: {},
    editing: new Set(),
    drafts: {},
    busy: new Map(),
    conflicts: {},
    view: 'projects',
    pendingCount: 0,
    reviewLists: null,
    detail: null,
    // per review request ("owner/repo#number"): file name -> its block is open
    openFiles: {},
    menuOpen: false,
    // the sign-in form while a sign-in runs: its button stays "Conectando…" and
    // its error line keeps its text across repaints the program causes
    signin: { busy: false, error: '' },
  };
}

export const state = {
  session: null,
  pendingRender: false,
  // the Spanish text of a failed start, shown instead of an empty window
  startError: null,
  // appInfo, settings and update are set when first known; they belong to the
  // program, not to the account
  ...initialAccountState(),
};

// What a feature holds for the account outside the state (timers, operations
// under way) is let go through these when the account ends.
const accountEndHandlers = [];
export function onAccountEnd(handler) {
  accountEndHandlers.push(handler);
}

// Signing out: the account's state back to that of a fresh start, and the
// replies still due to commands of the ended account are dropped.
export function endAccount() {
  for (const handler of accountEndHandlers) handler();
  dropPendingReplies();
  Object.assign(state, initialAccountState(), { session: null, pendingRender: false });
}

export const LIGHTS = {
  verde: { label: 'Al día', dot: 'l-ok' },
  amarillo: { label: 'Cambios sin subir', dot: 'l-warn' },
  azul: { label: 'Novedades en el servidor', dot: 'l-info' },
  rojo: { label: 'Requiere atención', dot: 'l-danger' },
  gris: { label: 'Sin conexión', dot: 'l-gray' },
};

export const CHECKING = 'Comprobando…';

// The light of a status as {label, dot}; a project without a status is grey
// and "Comprobando…"; a word outside the table reads as verde.
export function lightOf(status) {
  if (!status) return { label: CHECKING, dot: 'l-gray' };
  return LIGHTS[status.light] ?? LIGHTS.verde;
}

let toastTimer = null;

// Shows a notice at the bottom of the window: 7000 ms for an error, 4000 ms
// otherwise. A new notice replaces the one shown and restarts the time.
export function toast(message, kind = '') {
  toastEl.textContent = message === null || message === undefined ? '' : String(message);
  toastEl.className = kind ? `toast ${kind}` : 'toast';
  toastEl.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    toastEl.hidden = true;
  }, kind === 'error' ? 7000 : 4000);
}

// " <span class="app-version">v1.0.12 · 16/11, 10:32</span>", or nothing.
export function appVersion() {
  const info = state.appInfo;
  if (!info) return '';
  const built = Number(info.built) ? fmtDate(new Date(Number(info.built) * 1000)) : '';
  const shown = `v${info.version ?? ''}${built ? ` · ${built}` : ''}`;
  let title = `Versión ${info.version ?? ''}`;
  if (info.commit) title += ` · compilación ${info.commit}`;
  if (built) title += ` · ${built}`;
  return ` <span class="app-version" title="${esc(title)}">${esc(shown)}</span>`;
}

export function refreshHint() {
  const minutes = state.settings?.refreshMinutes;
  if (minutes === undefined || minutes === null) return '';
  if (Number(minutes) === 0) return 'La comprobación automática está desactivada.';
  return `Se comprueba automáticamente ${refreshLabel(minutes).toLowerCase()}.`;
}

// Every project id is text; attributes and events may carry it either way.
export function projectById(id) {
  return state.projects.find((p) => String(p.id) === String(id)) ?? null;
}
