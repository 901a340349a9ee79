// "Solicitar revisión": from a work version that is up to date on the server,
// ask colleagues to review it; a project that requires no review has it
// merged into the main version at once.
import { errText, invoke } from './bridge.js';
import { handleOutcome, withBusy } from './busy.js';
import { esc, humanize, plural, who } from './format.js';
import { provide } from './hooks.js';
import { closeModal, openModal, wireClose } from './modal.js';
import { $ } from './state.js';

const HEADING = '<h2>Solicitar revisión</h2>';

// Why a review cannot be asked for now, or null.
export function reviewGate(s) {
  if (!s || s.onDefault) return 'La revisión se pide desde una versión de trabajo. Crea una en «Versiones de trabajo», haz tus cambios y súbelos.';
  if (s.light === 'amarillo' || s.light === 'rojo') return 'Primero sube tus cambios al servidor con «Subir al servidor». Después podrás solicitar la revisión.';
  if (s.light === 'azul') return 'Primero descarga las novedades con «Descargar del servidor».';
  if (s.light === 'gris') return 'No hay conexión con el servidor. Vuelve a intentarlo cuando la haya.';
  if (Number(s.baseAhead) === 0) {
    return `«${s.branch}» aún no tiene cambios respecto a la versión principal, así que no hay nada que revisar. `
      + 'Haz cambios en la carpeta del proyecto y súbelos al servidor.';
  }
  return null;
}

function reviewersPart(needs, reviewers) {
  if (needs === 0) return '<p class="note">Este proyecto no exige revisión: tus cambios se integrarán directamente en la versión principal.</p>';
  if (!reviewers.length) {
    return '<p class="error">Este proyecto exige aprobación pero no hay nadie más con permiso para revisarlo. Contacta con soporte.</p>';
  }
  return `<div class="label">Revisores <span class="small muted">(este proyecto exige ${plural(needs, 'aprobación', 'aprobaciones')})</span></div>`
    + '<div class="checks">'
    + reviewers.map((u) => `<label class="check"><input type="checkbox" name="rev" value="${esc(u.login)}">`
      + `${esc(who(u))} <span class="small muted">${esc(u.login)}</span></label>`).join('')
    + '</div>';
}

function formMarkup(s, needs, reviewers) {
  return `<form id="req-form" class="modal wide">${HEADING}`
    + `<p class="small muted">Versión de trabajo <b>${esc(s.branch)}</b> → principal · ${plural(Number(s.baseAhead), 'cambio', 'cambios')}</p>`
    + `<label>Título<input name="title" required value="${esc(humanize(s.branch))}"></label>`
    + '<label>Descripción (opcional)<textarea name="description" rows="3" placeholder="Qué cambia y por qué"></textarea></label>'
    + reviewersPart(needs, reviewers)
    + '<p id="req-error" class="error"></p>'
    + '<div class="modal-actions"><button type="button" class="ghost" data-close>Cancelar</button>'
    + `<button type="submit" class="primary"${needs > 0 ? ' disabled' : ''}>${needs > 0 ? 'Enviar solicitud' : 'Integrar en la principal'}</button>`
    + '</div></form>';
}

export async function requestReviewDialog(p) {
  const s = p.status;
  const gate = reviewGate(s);
  if (gate) {
    openModal(`<div class="modal">${HEADING}<p>${esc(gate)}</p>`
      + '<div class="modal-actions"><button class="primary" data-close>Entendido</button></div></div>');
    return;
  }
  const root = openModal(`<div class="modal wide">${HEADING}<p><span class="spinner"></span></p></div>`);
  let options;
  try {
    options = await invoke('review_options', { id: p.id });
  } catch (e) {
    root.innerHTML = `<div class="modal wide">${HEADING}<p class="error">${esc(errText(e))}</p>`
      + '<div class="modal-actions"><button class="ghost" data-close>Cerrar</button></div></div>';
    wireClose(root);
    return;
  }
  if (!root.isConnected) return;
  const needs = Number(options?.required) || 0;
  const reviewers = Array.isArray(options?.reviewers) ? options.reviewers : [];
  root.innerHTML = formMarkup(s, needs, reviewers);
  wireClose(root);
  const form = $('#req-form', root);
  const submit = $('button[type=submit]', form);
  const ticked = () => [...form.querySelectorAll('input[name="rev"]:checked')].map((b) => b.value);
  if (needs > 0) form.addEventListener('change', () => { submit.disabled = ticked().length < needs; });
  $('input[name="title"]', form).focus();
  form.addEventListener('submit', (ev) => {
    ev.preventDefault();
    if (needs > 0 && ticked().length < needs) return;
    const args = {
      id: p.id,
      title: $('input[name="title"]', form).value,
      description: $('textarea[name="description"]', form).value,
      reviewers: ticked(),
    };
    closeModal();
    withBusy(p.id, needs > 0 ? 'Enviando solicitud…' : 'Integrando…', async () => {
      const outcome = await invoke('request_review', args);
      handleOutcome(p.id, outcome);
      return outcome;
    });
  });
}

provide('requestReviewDialog', requestReviewDialog);
