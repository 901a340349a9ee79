// The project list: the heading with its summary, one card per project and
// the foot line. Each card shows the one action that its state calls for.
import { defaultMessage, esc, plural } from './format.js';
import { callHook } from './hooks.js';
import { ic } from './icons.js';
import { topbar } from './topbar.js';
import { CHECKING, app, lightOf, refreshHint, state } from './state.js';

export function isReady(review) {
  return !!review && review.state === 'open' && !!review.mergeable && !review.changesRequested
    && Number(review.approvals) >= Number(review.required);
}

// On a work version: has a status, not on the main version, a branch named.
export function onWorkBranch(p) {
  const s = p.status;
  return !!s && !s.onDefault && !!s.branch;
}

export function reviewChip(review) {
  if (!review) return '';
  if (review.state === 'merged') return '<span class="chip ok">Integrada</span>';
  if (review.state === 'closed') return '<span class="chip">Solicitud cerrada</span>';
  let kind = 'info';
  let text = 'En revisión';
  if (review.changesRequested) {
    kind = 'danger';
    text = 'Piden cambios';
  } else if (isReady(review)) {
    kind = 'ok';
    text = 'Aprobada';
  } else if (Number(review.required) > 0) {
    text += ` · ${esc(review.approvals)}/${esc(review.required)} aprobaciones`;
  }
  return `<button class="chip link ${kind}" data-act="open-own-review">${text}</button>`;
}

const button = (act, label, { cls = '', icon = '', title = '' } = {}) => `<button${cls ? ` class="${cls}"` : ''}`
  + ` data-act="${act}"${title ? ` title="${esc(title)}"` : ''}>${icon ? ic(icon) : ''}${label}</button>`;

// The card's main element as [markup, act]; the markup is empty when the
// state offers none, the act empty when the element is no button.
function primary(p) {
  const label = state.busy.get(String(p.id));
  if (label !== undefined) return [`<span class="busy"><span class="spinner"></span><span class="busy-label">${esc(label)}</span></span>`, ''];
  const s = p.status;
  if (!s) return ['<span class="spinner"></span>', ''];
  switch (s.light) {
    case 'amarillo':
    case 'rojo':
      return [button('start-save', 'Subir al servidor', { cls: 'primary', icon: 'upload' }), 'start-save'];
    case 'azul':
      return [button('update', 'Descargar del servidor', { cls: 'primary', icon: 'download' }), 'update'];
    case 'gris':
      return [button('refresh-all', 'Reintentar', { icon: 'refresh' }), 'refresh-all'];
    default:
      break;
  }
  if (onWorkBranch(p) && p.review?.state === 'open') {
    return isReady(p.review) && p.review.canMerge ? [button('merge-review', 'Integrar', { cls: 'primary' }), 'merge-review'] : ['', ''];
  }
  if (onWorkBranch(p) && Number(s.baseAhead) > 0) {
    return [button('request-review', 'Solicitar revisión', { cls: 'primary' }), 'request-review'];
  }
  return ['<span class="badge ok">Al día</span>', ''];
}

export function saveForm(p) {
  const id = esc(p.id);
  return '<div class="save-form">'
    + `<label>¿Qué has cambiado? (opcional)<textarea rows="2" data-draft="${id}" placeholder="${esc(defaultMessage())}">`
    + `${esc(state.drafts[p.id] ?? '')}</textarea></label>`
    + '<div class="right">'
    + button('cancel-save', 'Cancelar', { cls: 'ghost' })
    + button('do-save', 'Subir al servidor', { cls: 'primary' })
    + '</div></div>';
}

export function conflictBox(p) {
  const o = state.conflicts[p.id];
  const files = (o.conflicts ?? []).map((f) => `<li>${esc(f)}</li>`).join('');
  return '<div class="conflict">'
    + `<b>${esc(o.message)}</b><div>Archivos afectados:</div><ul>${files}</ul>`
    + '<p class="small muted">Puedes ver qué choca y elegir, archivo por archivo, con qué te quedas. No se ha perdido nada.</p>'
    + '<div class="right">'
    + button('dismiss-conflict', 'Ahora no', { cls: 'ghost' })
    + button('resolve-conflicts', 'Ver y resolver', { cls: 'primary' })
    + '</div></div>';
}

function place(p) {
  const s = p.status;
  if (onWorkBranch(p)) return `<span class="where branch" title="Versión de trabajo">${esc(s.branch)}</span>`;
  if (s?.defaultBranch) return '<span class="where">Principal</span>';
  return '';
}

export function card(p) {
  const s = p.status;
  const light = lightOf(s);
  const busy = state.busy.has(String(p.id));
  const work = onWorkBranch(p);
  const [main, mainAct] = primary(p);
  // the way to ask for a review stays in sight on a work version without one
  const askReview = !busy && work && p.review?.state !== 'open' && mainAct !== 'request-review';
  const panelOpen = state.open.has(p.id);
  let html = `<article class="card" data-id="${esc(p.id)}"><div class="row">`
    + `<div class="tile" title="${esc(light.label)}">${ic('folder')}<span class="dot ${light.dot}"></span></div>`
    + '<div class="info">'
    + `<div class="name">${esc(p.name)}<span class="owner">${esc(p.owner)}</span></div>`
    + `<div class="summary" title="${esc(p.path)}">${place(p)}<span>${esc(s ? s.summary : CHECKING)}</span>`
    + `${work ? reviewChip(p.review) : ''}</div>`
    + '</div>'
    + '<div class="actions">'
    + main
    + (askReview ? button('request-review', 'Solicitar revisión') : '')
    + button('branches', 'Versiones de trabajo', { icon: 'layers', title: 'Versiones de trabajo' })
    + button('toggle-panel', 'Acciones', { icon: 'play', cls: panelOpen ? 'active' : '' })
    + button('help', '¿Qué puedo hacer?', { icon: 'help', cls: 'help-btn', title: 'Qué puedes hacer con este proyecto ahora' })
    + button('open-folder', '', { icon: 'open', cls: 'ghost icon', title: 'Abrir la carpeta del proyecto' })
    + button('remove', '', { icon: 'trash', cls: 'ghost icon', title: 'Quitar de la lista (no borra archivos)' })
    + '</div></div>';
  if (work && Number(s.baseBehind) > 0 && !busy) {
    html += '<div class="notice">'
      + `<span>La versión principal tiene ${esc(plural(Number(s.baseBehind), 'novedad', 'novedades'))} que no tienes en «${esc(s.branch)}».</span>`
      + button('bring-base', 'Traer novedades')
      + '</div>';
  }
  if (p.notice) html += `<div class="notice"><span>${esc(p.notice)}</span></div>`; // said once, by add_project's reply
  if (state.editing.has(p.id) && !busy) html += saveForm(p);
  if (state.conflicts[p.id]) html += conflictBox(p);
  if (panelOpen) html += callHook('panel', p) ?? '';
  return `${html}</article>`;
}

function summaryLine() {
  const n = state.projects.length;
  if (n === 0) return 'Los proyectos que añadas aparecerán aquí.';
  const projects = plural(n, 'proyecto', 'proyectos');
  const attention = state.projects.filter((p) => p.status && p.status.light !== 'verde').length;
  if (attention > 0) return `${projects} · ${attention === 1 ? '1 necesita' : `${attention} necesitan`} tu atención.`;
  return `${projects}, todo al día.`;
}

export function renderMain() {
  const addButton = button('add', 'Añadir proyecto', { cls: 'primary', icon: 'plus' });
  const list = state.projects.length
    ? state.projects.map(card).join('')
    : '<div class="empty"><img src="logo.svg" alt="">'
      + '<p>Aún no tienes proyectos. Añade uno de tu servidor para empezar.</p>'
      + `${addButton}</div>`;
  app.innerHTML = topbar()
    + '<main class="page">'
    + '<div class="page-head"><div>'
    + `<h1>Tus proyectos</h1><p>${esc(summaryLine())}</p></div>`
    + `<div class="head-actions">${addButton}</div></div>`
    + `<section class="list">${list}</section>`
    + `<p class="page-foot">${esc(refreshHint())} Pulsa «¿Qué puedo hacer?» en un proyecto para ver todo lo que puedes hacer con él.</p>`
    + '</main>';
}
