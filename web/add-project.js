// "Añadir proyecto": choose a repository of the server and a parent folder;
// the project is downloaded into a folder named after the repository.
import { errText, invoke } from './bridge.js';
import { esc } from './format.js';
import { closeModal, confirmDialog, openModal } from './modal.js';
import { render } from './render.js';
import { $, state, toast } from './state.js';
import { storageGet, storageSet } from './theme.js';

const FOLDER_KEY = 'qv.folder';
const SEARCH_PAUSE_MS = 300;
const IN_USE_PREFIX = 'CARPETA_CON_ARCHIVOS:';

export function addDialog() {
  let selected = null;
  let parent = storageGet(FOLDER_KEY) || null;
  let searches = 0;
  let timer = null;
  let lastList = [];

  const root = openModal('<div class="modal wide">'
    + '<h2>Añadir proyecto</h2>'
    + '<input id="repo-search" type="search" placeholder="Buscar proyecto…" autocomplete="off">'
    + '<div id="repo-results" class="results"><p><span class="spinner"></span></p></div>'
    + '<div class="folder-row"><div><div class="small muted">Se guardará en</div>'
    + '<div id="folder-label" class="folder"></div></div>'
    + '<button id="pick-folder">Elegir carpeta…</button></div>'
    + '<p id="add-error" class="error"></p>'
    + '<div class="modal-actions"><button class="ghost" data-close>Cancelar</button>'
    + '<button id="do-add" class="primary" disabled>Descargar</button></div>'
    + '</div>');
  const field = $('#repo-search', root);
  const results = $('#repo-results', root);
  const addButton = $('#do-add', root);

  const refresh = () => {
    addButton.disabled = !(selected && parent);
    let label = 'Elige una carpeta';
    if (parent && selected) label = `${parent.replace(/\/+$/, '')}/${selected.name}`;
    else if (parent) label = parent;
    $('#folder-label', root).textContent = label;
  };

  const added = new Set(state.projects.map((p) => String(p.id)));
  const showList = (repos) => {
    lastList = repos;
    if (!repos.length) {
      results.innerHTML = '<p class="muted">No se encontraron proyectos.</p>';
      return;
    }
    results.innerHTML = repos.map((r, i) => {
      const taken = added.has(String(r.fullName));
      const on = selected && selected.fullName === r.fullName ? ' selected' : '';
      return `<button class="result${on}" data-n="${i}"${taken ? ' disabled' : ''}>`
        + `<b>${esc(r.name)}</b> <span class="muted">${esc(r.owner)}</span>`
        + (taken ? '<span class="chip">Ya añadido</span>' : '')
        + (r.description ? `<div class="small muted">${esc(r.description)}</div>` : '')
        + '</button>';
    }).join('');
  };

  // Only the answer of the latest search is shown: a slow answer to an
  // earlier search that arrives later is dropped.
  const search = async (query) => {
    const ticket = ++searches;
    results.innerHTML = '<p><span class="spinner"></span></p>';
    try {
      const repos = await invoke('list_remote_repos', { query });
      if (ticket === searches) showList(Array.isArray(repos) ? repos : []);
    } catch (e) {
      if (ticket === searches) results.innerHTML = `<p class="error">${esc(errText(e))}</p>`;
    }
  };

  results.addEventListener('click', (ev) => {
    const b = ev.target.closest('button.result');
    if (!b || b.disabled) return;
    selected = lastList[Number(b.dataset.n)] ?? null;
    for (const other of results.querySelectorAll('button.result')) other.classList.toggle('selected', other === b);
    refresh();
  });

  field.addEventListener('input', () => {
    clearTimeout(timer);
    timer = setTimeout(() => search(field.value.trim()), SEARCH_PAUSE_MS);
  });

  $('#pick-folder', root).addEventListener('click', async () => {
    let path = null;
    try {
      path = await invoke('pick_folder');
    } catch {
      path = null; // a failed choice counts as no choice
    }
    if (!path) return;
    parent = String(path);
    storageSet(FOLDER_KEY, parent);
    refresh();
  });

  addButton.addEventListener('click', () => download(selected, parent, root));

  refresh();
  search('');
}

async function download(repo, parent, root) {
  if (!repo || !parent) return;
  const addButton = $('#do-add', root);
  const errorLine = $('#add-error', root);
  addButton.disabled = true;
  addButton.innerHTML = '<span class="spinner"></span>Descargando…';
  errorLine.textContent = '';
  const args = { fullName: repo.fullName, owner: repo.owner, repo: repo.name, cloneUrl: repo.cloneUrl, parent, reuse: false };
  try {
    state.projects = await invoke('add_project', args);
  } catch (e) {
    const text = errText(e);
    if (text.startsWith(IN_USE_PREFIX)) {
      closeModal();
      await reuseFolder(text.slice(IN_USE_PREFIX.length), repo, args);
      return;
    }
    errorLine.textContent = text;
    addButton.disabled = false;
    addButton.textContent = 'Descargar';
    return;
  }
  // also applied when the window was closed while the download ran
  closeModal();
  toast(`«${repo.name}» descargado.`, 'ok');
  render();
}

async function reuseFolder(path, repo, args) {
  const yes = await confirmDialog('La carpeta ya tiene archivos',
    `<b>${esc(path)}</b> ya existe y tiene archivos. Si es este proyecto, Quenvar puede volver a enlazarla con el servidor `
    + '<b>sin tocar ningún archivo</b>. Lo que no coincida con el servidor aparecerá como cambios sin subir.',
    'Reutilizar los archivos');
  if (!yes) return;
  try {
    state.projects = await invoke('add_project', { ...args, reuse: true });
    toast(`«${repo.name}» enlazado de nuevo con el servidor.`, 'ok');
  } catch (e) {
    toast(errText(e), 'error');
  }
  render();
}
