// "Ajustes": how often the program checks the server, the theme, and the
// About box with the update check. Every section change builds it anew.
import { errText, invoke } from './bridge.js';
import { esc, fmtDateTimeLong, refreshLabel } from './format.js';
import { ic } from './icons.js';
import { closeModal, openModal } from './modal.js';
import { render } from './render.js';
import { $, state, toast } from './state.js';
import { THEME_KEY, applyTheme, brisoldeLogo, storageGet, storageRemove, storageSet } from './theme.js';

const SECTIONS = [
  ['general', 'sliders', 'General'],
  ['apariencia', 'palette', 'Apariencia'],
  ['acerca', 'info', 'Acerca de'],
];

const COMPONENTS = 'Quenvar incluye componentes de otros autores: GTK y WebKitGTK (GNU LGPL 2.1), libsecret y libnotify '
  + '(GNU LGPL 2.1), libcurl (licencia curl), SQLite (dominio público), nlohmann/json, yaml-cpp y {fmt} (licencia MIT), '
  + 'libsodium (licencia ISC) e ICU (licencia Unicode). Usa git (GNU GPL versión 2) como un programa aparte, '
  + 'sin incluirlo.';

function general() {
  const s = state.settings ?? {};
  const options = (s.refreshChoices ?? []).map((m) => `<option value="${esc(m)}"${Number(m) === Number(s.refreshMinutes) ? ' selected' : ''}>`
    + `${esc(refreshLabel(m))}</option>`).join('');
  const os = state.appInfo?.os;
  const terminal = os === 'linux' || os === 'macos'
    ? '<div class="label">Terminal</div><div class="update-check">'
      + `<button type="button" id="install-cli">${ic('download')}Instalar la orden «quenvar»</button>`
      + '<span id="install-cli-result" class="small muted">Para usar Quenvar desde el Terminal.</span></div>'
    : '';
  return '<h3>General</h3>'
    + '<p class="small muted">Cada cuánto mira Quenvar si hay novedades en tus proyectos y solicitudes de revisión.</p>'
    + `<label>Comprobar el servidor automáticamente<select name="refresh">${options}</select></label>`
    + '<p class="small muted">Siempre puedes forzarlo con el botón de comprobar de la cabecera.</p>'
    + terminal
    + '<p class="error" id="settings-error"></p>'
    + '<div class="modal-actions"><button type="button" class="ghost" data-close>Cancelar</button>'
    + '<button type="submit" class="primary">Guardar</button></div>';
}

function appearance() {
  const choice = storageGet(THEME_KEY) || '';
  const pick = (value, label) => `<button type="button" data-theme-pick="${value}"${choice === value ? ' class="on"' : ''}>${label}</button>`;
  return '<h3>Apariencia</h3>'
    + '<p class="small muted">El tema de la ventana. «Como el sistema» sigue el modo claro u oscuro del sistema.</p>'
    + `<div class="seg" id="theme-seg">${pick('light', 'Claro')}${pick('dark', 'Oscuro')}${pick('', 'Como el sistema')}</div>`
    + '<div class="modal-actions"><button type="button" class="ghost" data-close>Cerrar</button></div>';
}

function about() {
  const info = state.appInfo ?? {};
  const built = Number(info.built) ? fmtDateTimeLong(new Date(Number(info.built) * 1000)) : '';
  const buildLine = [built ? `Compilación del ${built}` : '', info.commit ?? ''].filter(Boolean).join(' · ');
  return '<div class="about">'
    + '<div class="about-logos"><img class="app" src="logo.svg" alt="Quenvar">'
    + `<img class="brisolde" src="${esc(brisoldeLogo())}" alt="Brisolde"></div>`
    + `<p class="ver">${esc(info.version ? `Quenvar ${info.version}` : '')}</p>`
    + `<p class="small muted">${esc(buildLine)}</p>`
    + '<p>Gestiona tus proyectos sin entrar en el servidor: guarda y sube tus cambios, descarga novedades, pide revisiones, '
    + 'publica versiones y lanza acciones.</p>'
    + `<div class="update-check"><button type="button" id="update-check">${ic('refresh')}Buscar actualizaciones</button>`
    + '<span id="update-result" class="small muted"></span></div>'
    + `<p class="small muted">${esc(COMPONENTS)}</p>`
    + '<div class="modal-actions"><button type="button" class="ghost" data-close>Cerrar</button></div></div>';
}

export async function settingsDialog(section = 'general') {
  try {
    state.settings = await invoke('get_settings');
  } catch (e) {
    toast(errText(e), 'error');
    return;
  }
  const shown = SECTIONS.some(([name]) => name === section) ? section : 'general';
  const rail = SECTIONS.map(([name, icon, label]) => `<button type="button" data-section="${name}"${name === shown ? ' class="on"' : ''}>`
    + `${ic(icon)}${label}</button>`).join('');
  const body = shown === 'general' ? general() : shown === 'apariencia' ? appearance() : about();
  const root = openModal(`<form id="settings-form" class="modal settings"><nav class="rail"><h2>Ajustes</h2>${rail}</nav>`
    + `<div class="settings-body">${body}</div></form>`);
  const form = $('#settings-form', root);
  for (const b of root.querySelectorAll('[data-section]')) {
    b.addEventListener('click', () => settingsDialog(b.dataset.section));
  }
  form.addEventListener('submit', (ev) => {
    ev.preventDefault();
    if (shown === 'general') save(form);
  });
  if (shown === 'general') $('#install-cli', root)?.addEventListener('click', (ev) => installCli(ev.currentTarget, root));
  if (shown === 'apariencia') {
    for (const b of root.querySelectorAll('[data-theme-pick]')) b.addEventListener('click', () => pickTheme(b.dataset.themePick));
  }
  if (shown === 'acerca') $('#update-check', root).addEventListener('click', () => checkUpdates(root));
}

async function save(form) {
  const button = form.querySelector('button[type=submit]');
  button.disabled = true;
  try {
    state.settings = await invoke('set_settings', { refreshMinutes: Number(form.elements.refresh.value) });
  } catch (e) {
    $('#settings-error', form).textContent = errText(e);
    button.disabled = false;
    return;
  }
  closeModal();
  toast('Ajustes guardados.', 'ok');
  render();
}

async function installCli(button, root) {
  const result = $('#install-cli-result', root);
  button.disabled = true;
  try {
    result.textContent = String(await invoke('install_cli') ?? '');
  } catch (e) {
    result.textContent = errText(e);
    button.disabled = false;
  }
}

function pickTheme(choice) {
  if (choice) storageSet(THEME_KEY, choice);
  else storageRemove(THEME_KEY);
  applyTheme();
  render();
  settingsDialog('apariencia');
}

async function checkUpdates(root) {
  const button = $('#update-check', root);
  const result = $('#update-result', root);
  button.disabled = true;
  result.textContent = 'Comprobando…';
  let answer;
  try {
    answer = await invoke('update_check');
  } catch (e) {
    result.textContent = errText(e);
    button.disabled = false;
    return;
  }
  if (!answer?.available) {
    result.textContent = `Tienes la última versión (${answer?.current ?? ''}).`;
    button.disabled = false;
    return;
  }
  result.innerHTML = `Hay una versión nueva: <b>${esc(answer.available)}</b>.`;
  const now = document.createElement('button');
  now.type = 'button';
  now.id = 'update-now';
  now.className = 'primary';
  now.innerHTML = `${ic('download')}Actualizar ahora`;
  button.replaceWith(now);
  now.addEventListener('click', () => {
    closeModal();
    invoke('update_install').catch((e) => toast(errText(e), 'error'));
  });
}
