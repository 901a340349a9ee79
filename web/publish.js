// "Publicar nueva versión": publish the main version as the next correction,
// improvement or major version. The dialog does not judge the project's
// state: the card offers it only when publishing makes sense, and the
// program refuses otherwise with its own message.
import { errText, invoke } from './bridge.js';
import { handleOutcome, withBusy } from './busy.js';
import { esc } from './format.js';
import { provide } from './hooks.js';
import { closeModal, openModal, wireClose } from './modal.js';
import { loadPanel } from './panel.js';
import { $, state } from './state.js';

const HEADING = '<h2>Publicar nueva versión</h2>';

const KINDS = [
  ['patch', 'Corrección', 'arreglos pequeños'],
  ['minor', 'Mejora', 'funciones nuevas compatibles'],
  ['major', 'Cambio importante', 'cambios que rompen lo anterior'],
];

function formMarkup(proposal) {
  const latest = proposal?.latest;
  const choices = KINDS.map(([key, label, hint], n) => '<label class="choice">'
    + `<input type="radio" name="kind" value="${esc(proposal?.[key])}"${n === 0 ? ' checked' : ''}>`
    + `<span><b>${esc(proposal?.[key])}</b> · ${label} <span class="small muted">— ${hint}</span></span></label>`).join('');
  return `<form id="pub-form" class="modal">${HEADING}`
    + `<p class="small muted">Versión actual: <b>${latest ? esc(latest) : 'ninguna'}</b>. Se publica el estado actual de la versión principal.</p>`
    + `<div class="choices">${choices}</div>`
    + '<label>Notas de la versión (opcional)<textarea name="notes" rows="3"></textarea></label>'
    + '<p id="pub-error" class="error"></p>'
    + '<div class="modal-actions"><button type="button" class="ghost" data-close>Cancelar</button>'
    + '<button type="submit" class="primary">Publicar</button></div></form>';
}

export async function publishDialog(p) {
  const root = openModal(`<div class="modal">${HEADING}<p><span class="spinner"></span></p></div>`);
  let proposal;
  try {
    proposal = await invoke('version_proposal', { id: p.id });
  } catch (e) {
    root.innerHTML = `<div class="modal">${HEADING}<p class="error">${esc(errText(e))}</p>`
      + '<div class="modal-actions"><button class="ghost" data-close>Cerrar</button></div></div>';
    wireClose(root);
    return;
  }
  if (!root.isConnected) return;
  root.innerHTML = formMarkup(proposal);
  wireClose(root);
  const form = $('#pub-form', root);
  $('input[name="kind"]:checked', form)?.focus();
  form.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const version = $('input[name="kind"]:checked', form)?.value ?? '';
    const notes = $('textarea[name="notes"]', form).value;
    closeModal();
    await withBusy(p.id, 'Publicando versión…', async () => {
      const outcome = await invoke('publish_version', { id: p.id, version, notes });
      handleOutcome(p.id, outcome);
      return outcome;
    });
    // the new version shows in the panel, and a refusal leaves it as it was
    if (state.open.has(p.id)) await loadPanel(p.id);
  });
}

provide('publishDialog', publishDialog);
