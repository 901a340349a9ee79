// The panel under a card ("Acciones"): the latest published version with the
// way to publish a new one, one button per action that can be started by
// hand, and the latest runs (runs.js). Actions start only on a published
// version: the one the main version stands at, up to date with the server and
// unchanged since it was published.
import { errText, invoke } from './bridge.js';
import { esc, plural } from './format.js';
import { provide } from './hooks.js';
import { ic } from './icons.js';
import { render } from './render.js';
import { loadRuns, runList, stopFollow } from './runs.js';
import { state } from './state.js';

// The version on which actions are launched, or null.
export function actionVersion(p) {
  const s = p?.status;
  if (s && s.onDefault && s.light === 'verde' && s.version && Number(s.sinceVersion) === 0) return s.version;
  return null;
}

// Why actions cannot be launched now.
export function actionBlockedReason(p) {
  const s = p?.status;
  if (!s) return 'Comprobando el proyecto…';
  if (!s.onDefault) return 'Las acciones se lanzan desde la versión principal.';
  if (s.light !== 'verde') return 'Para lanzar acciones el proyecto tiene que estar al día con el servidor.';
  if (!s.version) return 'Aún no hay ninguna versión publicada: publica una para poder lanzar acciones.';
  const n = plural(Number(s.sinceVersion), 'cambio', 'cambios');
  return `Hay ${n} desde la versión ${s.version}: publica una nueva versión para lanzar acciones con ellos.`;
}

function head(p, d) {
  const s = p.status;
  const latest = d.versions?.[0];
  let side;
  if (s && s.onDefault && s.light === 'verde') {
    side = `<button data-act="publish">${ic('upload')}Publicar nueva versión</button>`;
  } else {
    const why = s && !s.onDefault ? 'Las versiones se publican desde la principal.' : 'Para publicar una versión el proyecto tiene que estar al día.';
    side = `<span class="small muted">${why}</span>`;
  }
  return '<div class="panel-head">'
    + `<div>Versión más reciente: ${latest ? `<b>${esc(latest)}</b>` : '—'}</div>${side}</div>`;
}

function actionRow(p, d) {
  const actions = d.actions ?? [];
  if (!actions.length) return '<div class="panel-row"><span class="muted">Este proyecto no tiene acciones disponibles.</span></div>';
  const version = actionVersion(p);
  const buttons = actions.map((a) => `<button data-act="run" data-file="${esc(a.file)}"`
    + `${a.description ? ` title="${esc(a.description)}"` : ''}${a.danger ? ' class="danger"' : ''}${version ? '' : ' disabled'}>`
    + `${ic('play')}${esc(a.name)}</button>`).join('');
  const note = version ? `Se lanzan sobre la versión <b>${esc(version)}</b>.` : esc(actionBlockedReason(p));
  return `<div class="panel-row"><div class="action-buttons">${buttons}</div><span class="small muted">${note}</span></div>`;
}

// The panel's markup for a card whose panel is open.
export function panel(p) {
  const d = state.panels[p.id];
  if (!d || d.loading) return '<div class="panel"><p class="muted"><span class="spinner"></span> Cargando acciones…</p></div>';
  if (d.error) return `<div class="panel"><p class="error">${esc(d.error)}</p></div>`;
  return `<div class="panel">${head(p, d)}${actionRow(p, d)}${runList(p, d)}</div>`;
}

const list = (value) => (Array.isArray(value) ? value : []);

// Reads the panel anew into a new record; answers for a record that has been
// replaced meanwhile are dropped.
export async function loadPanel(id) {
  stopFollow(state.panels[id]);
  const record = { loading: true };
  state.panels[id] = record;
  render();
  let read;
  try {
    const [actions, versions] = await Promise.all([invoke('list_actions', { id }), invoke('list_versions', { id })]);
    read = { loading: false, actions: list(actions), versions: list(versions), runs: [] };
  } catch (e) {
    read = { loading: false, error: errText(e), actions: [], versions: [], runs: [] };
  }
  if (state.panels[id] !== record) return;
  Object.assign(record, read);
  render();
  await loadRuns(id);
}

provide('panel', panel);
provide('loadPanel', loadPanel);
provide('actionVersion', actionVersion);
