// "Versiones de trabajo": the project's work versions, to switch to one,
// delete one or create a new one. Switching needs a clean folder; deleting
// does not touch the folder's files, so it stays possible with changes.
import { errText, invoke } from './bridge.js';
import { handleOutcome, withBusy } from './busy.js';
import { esc, plural, slugify } from './format.js';
import { provide } from './hooks.js';
import { closeModal, confirmDialog, openModal } from './modal.js';
import { $, projectById } from './state.js';

// Runs a branch command under the card's busy mark; its Outcome becomes a notice.
function busyBranch(p, label, command, name) {
  return withBusy(p.id, label, async () => {
    const outcome = await invoke(command, { id: p.id, name });
    handleOutcome(p.id, outcome);
    return outcome;
  });
}

function rows(list, s) {
  const def = s.defaultBranch || 'main';
  const changes = Number(s.changes) > 0;
  const ordered = [...list.filter((b) => b.name === def), ...list.filter((b) => b.name !== def)];
  return ordered.map((b) => {
    const here = b.name === s.branch;
    const unmerged = Number(b.unmerged) || 0;
    const label = b.name === def ? `Principal <span class="small muted">(${esc(b.name)})</span>` : esc(b.name);
    const button = `<button class="result" data-branch="${esc(b.name)}"${here || changes ? ' disabled' : ''}>${label}`
      + (here ? ' <span class="chip ok">Estás aquí</span>' : '')
      + (b.name !== def && unmerged > 0 ? `<span class="small muted"> · ${plural(unmerged, 'cambio', 'cambios')} sin integrar</span>` : '')
      + '</button>';
    const remove = b.name !== def && !here
      ? `<button class="ghost small danger-text" data-delete="${esc(b.name)}" title="Borrar esta versión de trabajo">Eliminar</button>`
      : '';
    return `<div class="branch-row">${button}${remove}</div>`;
  }).join('');
}

async function askDelete(p, branch) {
  closeModal();
  const unmerged = Number(branch.unmerged) || 0;
  let text = `Se borrará <b>${esc(branch.name)}</b> de tu equipo y del servidor.`;
  if (unmerged > 0) {
    text += `<br><br><b>${unmerged === 1 ? 'Tiene 1 cambio que no está en la principal y se perderá.'
      : `Tiene ${unmerged} cambios que no están en la principal y se perderán.`}</b>`;
  }
  const yes = await confirmDialog('Eliminar versión de trabajo', text, 'Eliminar', true);
  if (yes) await busyBranch(p, 'Eliminando…', 'delete_branch', branch.name);
  else branchDialog(projectById(p.id) ?? p);
}

export async function branchDialog(p) {
  const s = p.status ?? {};
  const root = openModal('<div class="modal wide">'
    + '<h2>Versiones de trabajo</h2>'
    + '<p class="small muted">Trabaja en una versión aparte sin tocar la principal. Cuando termines, solicita la revisión para integrarla.</p>'
    + '<div id="branch-list" class="results"><p><span class="spinner"></span></p></div>'
    + (Number(s.changes) > 0 ? '<p class="small warn-text">Tienes cambios sin guardar: guárdalos antes de cambiar de versión de trabajo.</p>' : '')
    + '<form id="new-branch">'
    + '<label>Nueva versión de trabajo<input name="name" placeholder="p. ej. mejora-informes" autocomplete="off"></label>'
    + '<div id="slug-preview" class="small muted"></div>'
    + '<p id="branch-error" class="error"></p>'
    + '<div class="modal-actions"><button type="button" class="ghost" data-close>Cerrar</button>'
    + '<button type="submit" class="primary">Crear</button></div>'
    + '</form></div>');
  const form = $('#new-branch', root);
  const field = $('input[name="name"]', form);
  field.addEventListener('input', () => {
    const slug = slugify(field.value);
    $('#slug-preview', form).textContent = slug && slug !== field.value ? `Se llamará: ${slug}` : '';
  });
  form.addEventListener('submit', (ev) => {
    ev.preventDefault();
    const name = slugify(field.value);
    if (!name) {
      $('#branch-error', form).textContent = 'Indica un nombre.';
      return;
    }
    closeModal();
    busyBranch(p, 'Creando…', 'create_branch', name);
  });

  const listEl = $('#branch-list', root);
  let branches = [];
  listEl.addEventListener('click', (ev) => {
    const remove = ev.target.closest('[data-delete]');
    if (remove) {
      const branch = branches.find((b) => b.name === remove.dataset.delete);
      if (branch) askDelete(p, branch);
      return;
    }
    const pick = ev.target.closest('button[data-branch]');
    if (!pick || pick.disabled) return;
    closeModal();
    busyBranch(p, 'Cambiando…', 'switch_branch', pick.dataset.branch);
  });
  try {
    const list = await invoke('list_branches', { id: p.id });
    branches = Array.isArray(list) ? list : [];
    listEl.innerHTML = rows(branches, s);
  } catch (e) {
    listEl.innerHTML = `<p class="error">${esc(errText(e))}</p>`;
  }
}

provide('branchDialog', branchDialog);
