// "¿Qué puedo hacer?": what can be done with a project right now, one item per
// possible step, most with a button that does it as the card would.
import { errText, invoke } from './bridge.js';
import { esc, plural } from './format.js';
import { callHook } from './hooks.js';
import { closeModal, openModal } from './modal.js';
import { isReady } from './projects.js';
import { lightOf, state, toast } from './state.js';

const item = (title, text, label, act, extra = {}) => ({ title, text, label, act, ...extra });

function amberWhat(s) {
  const parts = [];
  if (Number(s.changes)) parts.push(plural(Number(s.changes), 'archivo modificado', 'archivos modificados'));
  if (Number(s.ahead)) parts.push(plural(Number(s.ahead), 'cambio guardado sin subir', 'cambios guardados sin subir'));
  if (s.published === false) parts.push('una versión de trabajo que aún no está en el servidor');
  return parts.length ? parts.join(' y ') : 'cambios';
}

function workBranchItems(p) {
  const s = p.status;
  const r = p.review;
  const out = [];
  const open = r && r.state === 'open';
  if (open && isReady(r) && r.canMerge) {
    out.push(item('Integrar en la principal', 'La solicitud de revisión está aprobada. Al integrarla, los cambios pasan a la versión principal y esta versión de trabajo se borra.', 'Integrar', 'merge-review'));
  } else if (open && r.changesRequested) {
    out.push(item('Revisar los cambios que te piden', 'Un revisor ha pedido cambios. Mira sus comentarios, haz los cambios y súbelos al servidor: la solicitud se actualiza sola.', 'Ver la solicitud', 'open-own-review'));
  } else if (open) {
    const count = Number(r.required) ? ` (${r.approvals} de ${r.required} aprobaciones)` : '';
    out.push(item('Esperar la revisión', `La solicitud de revisión está en marcha${count}. Te avisaremos cuando esté aprobada.`, 'Ver la solicitud', 'open-own-review'));
  } else if (Number(s.baseAhead) > 0) {
    out.push(item('Solicitar revisión', `Esta versión de trabajo tiene ${plural(Number(s.baseAhead), 'cambio', 'cambios')} que no están en la principal. Pide que los revisen para integrarlos.`, 'Solicitar revisión', 'request-review'));
  } else {
    out.push(item('Hacer cambios', `«${s.branch}» aún no tiene cambios respecto a la principal. Trabaja en la carpeta del proyecto y, cuando termines, súbelos al servidor.`, 'Abrir carpeta', 'open-folder'));
  }
  if (Number(s.baseBehind) > 0) {
    out.push(item('Traer novedades de la principal', `La principal tiene ${plural(Number(s.baseBehind), 'novedad', 'novedades')} que no están en «${s.branch}». Tráelas para trabajar sobre lo último.`, 'Traer novedades', 'bring-base'));
  }
  return out;
}

function actionItems(s, actions) {
  if (actions === null) return [item('Acciones', 'Cargando las acciones del proyecto…', undefined, undefined, { loading: true })];
  if (!actions.length) return [item('Acciones', `Estás en la versión ${s.version}, pero este proyecto no tiene acciones.`)];
  return actions.map((a) => item(a.name, `${a.description || `Lanza «${a.name}».`} Se lanza sobre la versión ${s.version}.`,
    'Lanzar', undefined, { action: a, danger: !!a.danger }));
}

export function helpItems(p, actions) {
  const s = p.status;
  if (!s) return [item('Comprobando el proyecto', 'Quenvar está mirando el estado del proyecto. Vuelve a abrir esta ayuda en unos segundos.')];
  const out = [];
  const work = !s.onDefault && !!s.branch;
  if (state.conflicts[p.id]) {
    out.push(item('Resolver los cambios que chocan', 'Algunos archivos se han cambiado en los dos lados. Mira qué choca y elige, archivo por archivo, con qué versión te quedas; después se sube el resultado.', 'Ver y resolver', 'resolve-conflicts'));
  }
  if (s.light === 'gris') {
    out.push(item('Reintentar', 'No hay conexión con el servidor o no se encuentra la carpeta del proyecto. Comprueba tu conexión y vuelve a intentarlo.', 'Reintentar', 'refresh-all'));
  } else if (s.light === 'rojo') {
    out.push(item('Subir al servidor', 'Tienes cambios en tu equipo y el servidor también tiene novedades. Quenvar junta las dos cosas y sube el resultado. Si algún archivo choca, se deshace todo y te dice qué archivos son, sin perder nada.', 'Subir al servidor', 'start-save'));
  } else if (s.light === 'amarillo') {
    out.push(item('Subir al servidor', `Tienes ${amberWhat(s)} en tu equipo. Súbelos para que queden guardados en el servidor y el resto del equipo los vea.`, 'Subir al servidor', 'start-save'));
  } else if (s.light === 'azul') {
    out.push(item('Descargar del servidor', `El servidor tiene ${plural(Number(s.behind), 'novedad', 'novedades')} que aún no tienes en tu equipo. Descárgalas para trabajar con lo último.`, 'Descargar del servidor', 'update'));
  } else if (work) {
    out.push(...workBranchItems(p));
  } else if (!s.version || Number(s.sinceVersion) > 0) {
    const text = s.version
      ? `Hay ${plural(Number(s.sinceVersion), 'cambio', 'cambios')} desde la versión ${s.version}. Publica una nueva versión para poder lanzar acciones (actualizar, eliminar…) con ellos.`
      : 'Aún no hay ninguna versión publicada. Publica la primera para poder lanzar acciones (actualizar, eliminar…).';
    out.push(item('Publicar una nueva versión', text, 'Publicar nueva versión', 'publish'));
  } else {
    out.push(...actionItems(s, actions));
  }
  if (s.light !== 'gris') {
    out.push(work
      ? item('Volver a la principal o cambiar de versión de trabajo', 'Cambia a la versión principal o a otra versión de trabajo. Para cambiar no puede haber cambios sin subir.', 'Versiones de trabajo', 'branches', { secondary: true })
      : item('Crear una versión de trabajo', 'Haz cambios aparte, sin tocar la principal, y solicita que los revisen antes de integrarlos.', 'Versiones de trabajo', 'branches', { secondary: true }));
  }
  return out;
}

// Same test as the version on which actions are launched.
function wantsActions(s) {
  return !!s && s.light === 'verde' && !!s.onDefault && !!s.version && Number(s.sinceVersion) === 0;
}

function listMarkup(items) {
  return items.map((it, n) => {
    let side = '';
    if (it.loading) side = '<span class="spinner"></span>';
    else if (it.label) side = `<button data-n="${n}"${it.danger ? ' class="danger"' : it.secondary ? '' : ' class="primary"'}>${esc(it.label)}</button>`;
    return `<div class="help-item${it.secondary ? ' secondary' : ''}"><div><b>${esc(it.title)}</b><p>${esc(it.text)}</p></div>${side}</div>`;
  }).join('');
}

function statusLine(s) {
  if (!s) return '';
  const light = lightOf(s);
  const where = s.onDefault
    ? `Estás en la versión principal${s.version ? ` · última versión publicada: ${s.version}` : ''}.`
    : `Estás en la versión de trabajo «${s.branch}».`;
  return `<span class="dot inline ${light.dot}"></span>${esc(light.label)} · ${esc(where)}`;
}

// Carries out a card act as if the card's own button had been pressed.
function pressOnCard(p, act) {
  const cardEl = [...document.querySelectorAll('article.card[data-id]')].find((el) => el.dataset.id === String(p.id));
  if (!cardEl) return;
  const b = document.createElement('button');
  b.dataset.act = act;
  b.hidden = true;
  cardEl.append(b);
  b.click();
  b.remove();
}

export async function helpDialog(p) {
  const s = p.status;
  const wants = wantsActions(s);
  let items = helpItems(p, wants ? null : []);
  const root = openModal('<div class="modal help-modal">'
    + `<h2>¿Qué puedo hacer con ${esc(p.name)}?</h2>`
    + `<p class="muted">${statusLine(s)}</p>`
    + `<div class="help-list">${listMarkup(items)}</div>`
    + '<div class="modal-actions"><button class="ghost" data-close>Cerrar</button></div></div>');
  const list = root.querySelector('.help-list');
  list.addEventListener('click', (ev) => {
    const b = ev.target.closest('button[data-n]');
    if (!b) return;
    const chosen = items[Number(b.dataset.n)];
    if (!chosen) return;
    closeModal();
    if (chosen.action) callHook('runDialog', p, chosen.action, s.version);
    else if (chosen.act) pressOnCard(p, chosen.act);
  });
  if (!wants) return;
  let actions = [];
  try {
    actions = await invoke('list_actions', { id: p.id });
  } catch (e) {
    toast(errText(e), 'error');
  }
  items = helpItems(p, Array.isArray(actions) ? actions : []);
  list.innerHTML = listMarkup(items);
}
