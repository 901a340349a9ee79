// One click handler for the whole view: every control that does something
// carries its act in data-act, and a card's controls find their project
// through the card's data-id.
import { addDialog } from './add-project.js';
import { errText, invoke } from './bridge.js';
import { handleOutcome, withBusy } from './busy.js';
import { defaultMessage, esc } from './format.js';
import { callHook, hook } from './hooks.js';
import { helpDialog } from './help.js';
import { confirmDialog } from './modal.js';
import { render } from './render.js';
import { settingsDialog } from './settings.js';
import { startSession } from './start.js';
import { app, endAccount, projectById, state, toast } from './state.js';
import { THEME_KEY, applyTheme, isDark, storageSet } from './theme.js';

const closeMenu = () => {
  state.menuOpen = false;
  render();
};

// Runs a command of the card under its busy mark; its Outcome becomes a notice.
const busyOutcome = (p, label, command, then) => withBusy(p.id, label, async () => {
  const outcome = await invoke(command, { id: p.id });
  handleOutcome(p.id, outcome);
  if (then) then(outcome);
  return outcome;
});

async function refreshAll(el) {
  el.disabled = true;
  try {
    state.projects = await invoke('refresh_now');
  } catch (e) {
    toast(errText(e), 'error');
  }
  if (state.view === 'reviews' && hook('loadReviewLists')) callHook('loadReviewLists');
  else render();
}

async function quit() {
  closeMenu();
  const yes = await confirmDialog('Salir de Quenvar',
    'Quenvar se cerrará y dejará de avisarte de novedades hasta que lo vuelvas a abrir. Tu sesión sigue guardada.', 'Salir');
  if (!yes) return;
  try {
    await invoke('quit_app');
  } catch (e) {
    toast(errText(e), 'error');
  }
}

async function logout() {
  closeMenu();
  const yes = await confirmDialog('Cerrar sesión', 'Tendrás que volver a conectarte para usar Quenvar. Tus proyectos no se borran.', 'Cerrar sesión');
  if (!yes) return;
  try {
    await invoke('logout');
  } catch (e) {
    toast(errText(e), 'error');
    return;
  }
  // the next person signs in to a fresh page: the project list, read anew
  endAccount();
  render();
}

async function remove(p) {
  const yes = await confirmDialog('Quitar proyecto',
    `Se quitará <b>${esc(p.name)}</b> de la lista. Los archivos de tu equipo no se borran.`, 'Quitar', true);
  if (!yes) return;
  try {
    state.projects = await invoke('remove_project', { id: p.id });
  } catch (e) {
    toast(errText(e), 'error');
    return;
  }
  state.open.delete(p.id);
  render();
}

async function mergeReview(p) {
  const yes = await confirmDialog('Integrar cambios',
    `Los cambios de <b>${esc(p.status?.branch)}</b> pasarán a la versión principal y la versión de trabajo se borrará.`, 'Integrar');
  if (yes) await busyOutcome(p, 'Integrando…', 'merge_review');
}

function doSave(p) {
  const message = (state.drafts[p.id] ?? '').trim() || defaultMessage();
  state.editing.delete(p.id);
  return withBusy(p.id, 'Subiendo al servidor…', async () => {
    const outcome = await invoke('save_and_push', { id: p.id, message });
    handleOutcome(p.id, outcome);
    if (outcome?.ok) delete state.drafts[p.id];
    return outcome;
  });
}

function startSave(p) {
  state.editing.add(p.id);
  render();
  const area = [...app.querySelectorAll('textarea[data-draft]')].find((t) => t.dataset.draft === String(p.id));
  area?.focus();
}

function togglePanel(p) {
  if (state.open.has(p.id)) {
    state.open.delete(p.id);
    render();
    return;
  }
  state.open.add(p.id);
  if (hook('loadPanel')) callHook('loadPanel', p.id);
  else render();
}

function launch(p, el) {
  const action = state.panels[p.id]?.actions?.find((a) => a.file === el.dataset.file);
  const version = callHook('actionVersion', p);
  if (action && version) callHook('runDialog', p, action, version);
}

async function reviewMerge(el) {
  const d = state.detail;
  if (!d) return;
  el.disabled = true;
  try {
    const outcome = await invoke('merge_request', { owner: d.owner, repo: d.repo, number: Number(d.number) });
    toast(outcome?.message, outcome?.ok ? 'ok' : 'error');
  } catch (e) {
    toast(errText(e), 'error');
  }
  await callHook('openReview', d.owner, d.repo, Number(d.number));
}

function viewReviews() {
  state.view = 'reviews';
  if (hook('loadReviewLists')) callHook('loadReviewLists');
  else render();
}

// Acts that need no project.
const PAGE_ACTS = {
  add: () => addDialog(),
  settings: () => {
    closeMenu();
    settingsDialog();
  },
  'dismiss-update': () => {
    state.update = null;
    render();
  },
  theme: () => {
    storageSet(THEME_KEY, isDark() ? 'light' : 'dark');
    applyTheme();
    render();
  },
  'user-menu': () => {
    state.menuOpen = !state.menuOpen;
    render();
  },
  'refresh-all': (el) => refreshAll(el),
  quit: () => quit(),
  logout: () => logout(),
  'view-projects': () => {
    state.view = 'projects';
    render();
  },
  'view-reviews': () => viewReviews(),
  'open-review': (el) => callHook('openReview', el.dataset.owner, el.dataset.repo, Number(el.dataset.number)),
  'review-approve': () => callHook('decide', true),
  'review-changes': () => callHook('decide', false),
  'review-merge': (el) => reviewMerge(el),
  'retry-start': (el) => {
    el.disabled = true;
    startSession();
  },
};

// Acts of a project card; p is the card's project.
const CARD_ACTS = {
  'run-detail': (p, el) => callHook('toggleRun', p.id, Number(el.dataset.run)),
  'job-log': (p, el) => callHook('toggleLog', p.id, Number(el.dataset.job)),
  'start-save': (p) => startSave(p),
  'cancel-save': (p) => {
    state.editing.delete(p.id);
    render();
  },
  'do-save': (p) => doSave(p),
  update: (p) => busyOutcome(p, 'Descargando del servidor…', 'update_project'),
  'bring-base': (p) => busyOutcome(p, 'Trayendo novedades…', 'bring_base'),
  'merge-review': (p) => mergeReview(p),
  'resolve-conflicts': (p) => callHook('resolveDialog', p),
  'dismiss-conflict': (p) => {
    delete state.conflicts[p.id];
    render();
  },
  'toggle-panel': (p) => togglePanel(p),
  run: (p, el) => launch(p, el),
  help: (p) => helpDialog(p),
  'open-own-review': (p) => {
    if (p.review) callHook('openReview', p.owner, p.repo, Number(p.review.number));
  },
  branches: (p) => callHook('branchDialog', p),
  'request-review': (p) => callHook('requestReviewDialog', p),
  publish: (p) => callHook('publishDialog', p),
  'open-folder': (p) => invoke('open_folder', { id: p.id }).catch((e) => toast(errText(e), 'error')),
  remove: (p) => remove(p),
};

function onClick(ev) {
  const el = ev.target.closest('[data-act]');
  if (!el || !app.contains(el) || el.disabled) return;
  const act = el.dataset.act;
  if (PAGE_ACTS[act]) {
    PAGE_ACTS[act](el);
    return;
  }
  const cardEl = el.closest('article.card[data-id]');
  const p = cardEl ? projectById(cardEl.dataset.id) : null;
  if (p && CARD_ACTS[act]) CARD_ACTS[act](p, el);
}

// Typed texts live in the state, so they survive every repaint.
function onInput(ev) {
  const el = ev.target;
  if (el.dataset?.draft !== undefined) state.drafts[el.dataset.draft] = el.value;
  else if (el.id === 'review-comment' && state.detail) state.detail.comment = el.value;
}

// Elements that act as buttons without being one (a run row) answer Enter
// and Space like a button. The repaint of their act replaces them: the
// keyboard focus goes to the same element of the new paint.
function onKey(ev) {
  if (ev.key !== 'Enter' && ev.key !== ' ') return;
  const el = ev.target;
  if (!el.matches?.('[role="button"][data-act]') || ev.altKey || ev.ctrlKey || ev.metaKey) return;
  ev.preventDefault();
  const same = `[data-act="${CSS.escape(el.dataset.act)}"]${el.dataset.run ? `[data-run="${CSS.escape(el.dataset.run)}"]` : ''}`;
  const cardId = el.closest('article.card[data-id]')?.dataset.id;
  el.click();
  if (el.isConnected) return;
  const scope = cardId === undefined ? app
    : [...app.querySelectorAll('article.card[data-id]')].find((c) => c.dataset.id === cardId);
  scope?.querySelector(same)?.focus();
}

export function installHandlers() {
  app.addEventListener('click', onClick);
  app.addEventListener('keydown', onKey);
  app.addEventListener('input', onInput);
  // A press outside the open menu closes it. The repaint waits for the end of
  // the press and the click it makes: repainting on the press itself would
  // replace the button under the pointer and its click would be lost. A click
  // that repaints has closed the menu on screen already.
  const stillShown = () => !state.menuOpen && app.querySelector('.user-menu .menu');
  document.addEventListener('mousedown', (ev) => {
    if (!state.menuOpen || ev.target.closest?.('.user-menu')) return;
    state.menuOpen = false;
    // after the click has done its act (this listener hears it last) ...
    const clicked = () => {
      window.removeEventListener('click', clicked);
      if (stillShown()) render();
    };
    // ... or, for a press that makes no click, once it is over
    const released = () => {
      window.removeEventListener('pointerup', released, true);
      window.removeEventListener('pointercancel', released, true);
      setTimeout(() => {
        window.removeEventListener('click', clicked);
        if (stillShown()) render();
      }, 0);
    };
    window.addEventListener('click', clicked);
    window.addEventListener('pointerup', released, true);
    window.addEventListener('pointercancel', released, true);
  });
}

