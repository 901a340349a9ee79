// "Cambios que chocan": for every file changed on both sides, the zones where
// the two versions differ, and the choice of which whole file to keep. Nothing
// is merged line by line; the program takes each file from the chosen side.
import { errText, invoke } from './bridge.js';
import { handleOutcome, withBusy } from './busy.js';
import { esc } from './format.js';
import { provide } from './hooks.js';
import { closeModal, openModal, wireClose } from './modal.js';
import { render } from './render.js';
import { state } from './state.js';

// The comparison table holds (n + 1) x (m + 1) counts; above this many cells
// (about 16 MB, and seconds of work on the page's one thread) it is refused.
const MAX_CELLS = 4000000;
const HEADING = '<h2>Cambios que chocan</h2>';

// The rows of a line comparison of two texts, {t: same|mine|theirs, s: line},
// or null when the texts are too long to compare here. A carriage return
// before a line feed stays part of its line, so a line that differs only by
// it shows on both sides.
export function lineDiff(mine, theirs) {
  const a = String(mine ?? '').split('\n');
  const b = String(theirs ?? '').split('\n');
  const n = a.length;
  const m = b.length;
  if (n * m > MAX_CELLS) return null;
  const w = m + 1;
  // L[i][j]: length of the longest common run of lines of a[i..] and b[j..]
  const L = new Uint32Array((n + 1) * w);
  for (let i = n - 1; i >= 0; i -= 1) {
    for (let j = m - 1; j >= 0; j -= 1) {
      L[i * w + j] = a[i] === b[j] ? L[(i + 1) * w + j + 1] + 1 : Math.max(L[(i + 1) * w + j], L[i * w + j + 1]);
    }
  }
  const rows = [];
  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    if (a[i] === b[j]) {
      rows.push({ t: 'same', s: a[i] });
      i += 1;
      j += 1;
    } else if (L[(i + 1) * w + j] >= L[i * w + j + 1]) {
      rows.push({ t: 'mine', s: a[i] });
      i += 1;
    } else {
      rows.push({ t: 'theirs', s: b[j] });
      j += 1;
    }
  }
  for (; i < n; i += 1) rows.push({ t: 'mine', s: a[i] });
  for (; j < m; j += 1) rows.push({ t: 'theirs', s: b[j] });
  return rows;
}

const MARKS = { mine: '◀', theirs: '▶', same: '' };

// The changed zones with `ctx` rows of context around each change; one gap
// line stands between two zones for the rows left out.
export function diffHunks(rows, ctx = 3) {
  const keep = new Uint8Array(rows.length);
  rows.forEach((row, i) => {
    if (row.t === 'same') return;
    const last = Math.min(rows.length - 1, i + ctx);
    for (let k = Math.max(0, i - ctx); k <= last; k += 1) keep[k] = 1;
  });
  let out = '';
  let gap = false;
  rows.forEach((row, i) => {
    if (!keep[i]) {
      gap = true;
      return;
    }
    if (gap && out) out += '<div class="cline gap">⋯</div>';
    gap = false;
    out += `<div class="cline ${row.t}"><span class="mark">${MARKS[row.t] ?? ''}</span>`
      + `<span>${row.s ? esc(row.s) : '&nbsp;'}</span></div>`;
  });
  return out;
}

// The labels of the two sides, by the kind of clash.
export function sideLabels(preview) {
  if (preview?.kind === 'base') {
    const branch = preview.branch ?? '';
    return {
      mine: `Lo de «${branch}»`,
      theirs: 'Lo de la versión principal',
      intro: `La versión principal y «${branch}» han cambiado lo mismo en estos archivos.`,
    };
  }
  return { mine: 'Lo tuyo', theirs: 'Lo del servidor', intro: 'Tú y otra persona habéis cambiado lo mismo en estos archivos.' };
}

// One file's difference, or the sentence that says why it is not shown.
export function conflictFileView(f, labels) {
  if (f.binary) {
    return '<p class="small muted">Este archivo no se puede mostrar (no es texto o es muy grande). Elige con qué versión te quedas.</p>';
  }
  const deleted = (gone, kept) => `<p class="note">${esc(gone)}: el archivo se ha <b>borrado</b>. ${esc(kept)}: se ha modificado.</p>`;
  if (f.mine === null || f.mine === undefined) return deleted(labels.mine, labels.theirs);
  if (f.theirs === null || f.theirs === undefined) return deleted(labels.theirs, labels.mine);
  const rows = lineDiff(f.mine, f.theirs);
  if (!rows) return '<p class="small muted">El archivo es demasiado grande para compararlo aquí. Elige con qué versión te quedas.</p>';
  return `<div class="cdiff">${diffHunks(rows)}</div>`;
}

function fileBlock(f, i, labels) {
  const radio = (side) => `<label><input type="radio" name="c${i}" value="${side}">`
    + `<span class="tag ${side}">${MARKS[side]}</span>Quedarme con ${esc(labels[side].toLowerCase())}</label>`;
  return `<div class="cfile" data-n="${i}">`
    + `<div class="cfile-head"><b class="mono">${esc(f.path)}</b></div>`
    + conflictFileView(f, labels)
    + `<div class="cchoice">${radio('mine')}${radio('theirs')}</div>`
    + '</div>';
}

function choicesMarkup(preview, labels) {
  const files = preview.files ?? [];
  return HEADING
    + `<p>${esc(labels.intro)} Elige en cada uno con qué te quedas: se usará ese archivo entero.</p>`
    + '<div class="legend small">'
    + `<span class="tag mine">◀</span> ${esc(labels.mine)} &nbsp; <span class="tag theirs">▶</span> ${esc(labels.theirs)}</div>`
    + '<div class="all-choices small">Para todos:'
    + `<button type="button" class="ghost small" data-all="mine">${esc(labels.mine)}</button>`
    + `<button type="button" class="ghost small" data-all="theirs">${esc(labels.theirs)}</button></div>`
    + `<div class="cfiles">${files.map((f, i) => fileBlock(f, i, labels)).join('')}</div>`
    + '<div class="modal-actions"><button type="button" class="ghost" data-close>Cancelar</button>'
    + '<button type="button" id="resolve-ok" class="primary" disabled>Juntar y subir</button></div>';
}

export async function resolveDialog(p) {
  const root = openModal(`<div class="modal wide resolve-modal">${HEADING}`
    + '<p class="muted"><span class="spinner"></span> Comparando…</p></div>');
  const box = root.querySelector('.modal');
  let preview;
  try {
    preview = await invoke('conflict_preview', { id: p.id });
  } catch (e) {
    // nothing clashes any more (or it cannot be read): the card's box goes
    box.innerHTML = `${HEADING}<p class="error">${esc(errText(e))}</p>`
      + '<div class="modal-actions"><button type="button" class="ghost" data-close>Cerrar</button></div>';
    wireClose(box);
    delete state.conflicts[p.id];
    render();
    return;
  }
  if (!root.isConnected) return;
  const labels = sideLabels(preview);
  const files = Array.isArray(preview?.files) ? preview.files : [];
  box.innerHTML = choicesMarkup({ ...preview, files }, labels);
  wireClose(box);
  const ok = box.querySelector('#resolve-ok');
  const choices = {};
  const record = () => {
    files.forEach((f, i) => {
      const picked = box.querySelector(`input[name="c${i}"]:checked`);
      if (picked) choices[f.path] = picked.value;
    });
    ok.disabled = Object.keys(choices).length !== files.length;
  };
  box.addEventListener('change', (ev) => {
    if (ev.target.matches('.cchoice input')) record();
  });
  for (const b of box.querySelectorAll('[data-all]')) {
    b.addEventListener('click', () => {
      for (const r of box.querySelectorAll(`.cchoice input[value="${b.dataset.all}"]`)) r.checked = true;
      record();
    });
  }
  ok.addEventListener('click', () => {
    closeModal();
    const chosen = { ...choices };
    withBusy(p.id, 'Juntando y subiendo…', async () => {
      const outcome = await invoke('resolve_conflicts', { id: p.id, choices: chosen });
      handleOutcome(p.id, outcome);
      return outcome;
    });
  });
  box.querySelector('.cchoice input')?.focus();
}

provide('resolveDialog', resolveDialog);
