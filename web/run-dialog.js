// The launch dialog of an action: one field per input of the workflow, the
// name typed again for a delicate action, and the start on the published
// version the panel chose. Inputs that name the version are never asked for:
// they carry the launch version.
import { errText, invoke } from './bridge.js';
import { esc } from './format.js';
import { provide } from './hooks.js';
import { closeModal, openModal } from './modal.js';
import { loadRuns } from './runs.js';
import { $, toast } from './state.js';

const RUNS_AFTER_LAUNCH_MS = 3000;
const VERSION_NAMES = new Set(['version', 'versión', 'tag']);

export function isVersionInput(input) {
  return input?.kind === 'string' && VERSION_NAMES.has(String(input.name ?? '').toLowerCase());
}

const hasOptions = (input) => input.kind === 'choice' && Array.isArray(input.options) && input.options.length > 0;

// Fields are found by their position, never by the input's name, which is the
// workflow author's text and could collide with the form's own properties.
function field(input, n, version) {
  if (isVersionInput(input)) return `<input type="hidden" name="${esc(input.name)}" data-input="${n}" value="${esc(version)}">`;
  const label = `${esc(input.description || input.name)}${input.required ? ' *' : ''}`;
  if (input.kind === 'boolean') {
    return `<label class="check"><input type="checkbox" data-input="${n}"${input.default === 'true' ? ' checked' : ''}>${label}</label>`;
  }
  if (hasOptions(input)) {
    const chosen = input.options.includes(input.default) ? input.default : input.options[0];
    const options = input.options.map((o) => `<option value="${esc(o)}"${o === chosen ? ' selected' : ''}>${esc(o)}</option>`).join('');
    return `<label>${label}<select data-input="${n}">${options}</select></label>`;
  }
  return `<label>${label}<input type="text" data-input="${n}" value="${esc(input.default ?? '')}"${input.required ? ' required' : ''}></label>`;
}

// Every input of the action as text, in the action's order.
function readInputs(form, inputs, version) {
  const out = {};
  inputs.forEach((input, n) => {
    const el = $(`[data-input="${n}"]`, form);
    if (isVersionInput(input)) out[input.name] = version;
    else if (input.kind === 'boolean') out[input.name] = el.checked ? 'true' : 'false';
    else out[input.name] = el.value;
  });
  return out;
}

export function runDialog(p, action, version) {
  const inputs = Array.isArray(action.inputs) ? action.inputs : [];
  const danger = !!action.danger;
  const root = openModal('<form id="run-form" class="modal">'
    + `<h2>${esc(action.name)}</h2>`
    + (action.description ? `<p class="muted">${esc(action.description)}</p>` : '')
    + `<p>Se lanzará sobre la versión <b>${esc(version)}</b> del proyecto <b>${esc(p.name)}</b>.</p>`
    + inputs.map((input, n) => field(input, n, version)).join('')
    + (danger ? `<div class="danger-box">Esta acción es delicada. Escribe <b>${esc(p.name)}</b> para confirmar.`
      + '<input type="text" name="__confirm" autocomplete="off"></div>' : '')
    + '<p id="run-error" class="error"></p>'
    + '<div class="modal-actions"><button type="button" class="ghost" data-close>Cancelar</button>'
    + `<button type="submit" class="${danger ? 'danger solid' : 'primary'}">Lanzar</button></div>`
    + '</form>');
  const form = $('#run-form', root);
  $('input:not([type=hidden]), select, textarea, button[type=submit]', form)?.focus();
  form.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const errorLine = $('#run-error', form);
    if (danger && $('[name="__confirm"]', form).value.trim() !== p.name) {
      errorLine.textContent = 'El nombre no coincide.';
      return;
    }
    errorLine.textContent = '';
    const submit = $('button[type=submit]', form);
    submit.disabled = true;
    try {
      await invoke('run_action', { id: p.id, file: action.file, name: action.name, version, inputs: readInputs(form, inputs, version) });
    } catch (e) {
      errorLine.textContent = errText(e);
      submit.disabled = false;
      return;
    }
    if (form.isConnected) closeModal();
    toast(`«${action.name}» lanzada. Te avisaremos al terminar.`, 'ok');
    setTimeout(() => loadRuns(p.id), RUNS_AFTER_LAUNCH_MS);
  });
}

provide('runDialog', runDialog);
