// A review request's unified diff, read into files and shown one collapsible
// block per file. The lines are other people's text: shown escaped, never as
// markup.
import { esc } from './format.js';

// Rows shown per file; the rest is counted in a note.
export const SHOWN_LINES = 1500;

// The files of a unified diff: {name, status, add, del, lines: [[kind, text]],
// binary}, kind being hunk, add, del or ctx, the text keeping its sign.
export function parseDiff(text) {
  const lines = String(text ?? '').split('\n');
  // a final line feed ends the last line; it does not start an empty one
  if (lines.length && lines[lines.length - 1] === '') lines.pop();
  const files = [];
  let file = null;
  let inHunk = false;
  for (const line of lines) {
    if (line.startsWith('diff --git ')) {
      const at = line.indexOf(' b/');
      file = { name: at >= 0 ? line.slice(at + 3) : line.slice(11), status: '', add: 0, del: 0, lines: [], binary: false };
      files.push(file);
      inHunk = false;
    } else if (!file) {
      // anything before the first file is not part of one
    } else if (line.startsWith('@@')) {
      inHunk = true;
      file.lines.push(['hunk', line]);
    } else if (!inHunk) {
      if (line.startsWith('new file')) file.status = 'Nuevo';
      else if (line.startsWith('deleted file')) file.status = 'Borrado';
      else if (line.startsWith('rename to ')) {
        file.status = 'Renombrado';
        file.name = line.slice('rename to '.length);
      } else if (line.startsWith('Binary files') || line.startsWith('GIT binary patch')) file.binary = true;
    } else if (line.startsWith('+')) {
      file.add += 1;
      file.lines.push(['add', line]);
    } else if (line.startsWith('-')) {
      file.del += 1;
      file.lines.push(['del', line]);
    } else if (!line.startsWith('\\')) {
      // "\ No newline at end of file" is git's note, not a line of the file
      file.lines.push(['ctx', line]);
    }
  }
  return files;
}

function body(f) {
  if (f.binary) return '<p class="pad muted">Archivo binario: no se puede mostrar.</p>';
  if (!f.lines.length) return '<p class="pad muted">Sin cambios de contenido.</p>';
  const rows = f.lines.slice(0, SHOWN_LINES).map(([kind, text]) => `<div class="ln ${kind}">${text ? esc(text) : ' '}</div>`).join('');
  const more = f.lines.length - SHOWN_LINES;
  return `<div class="diff">${rows}</div>${more > 0 ? `<p class="pad small muted">… y ${more} líneas más.</p>` : ''}`;
}

// `key` names the block for the page's memory of which blocks are open.
export function fileBlock(f, open, key) {
  const named = key === undefined ? '' : ` data-file="${esc(key)}"`;
  return `<details class="file"${named}${open ? ' open' : ''}><summary>`
    + `<span class="fname">${esc(f.name)}</span>`
    + (f.status ? `<span class="chip">${esc(f.status)}</span>` : '')
    + `<span class="adds">+${f.add}</span><span class="dels">−${f.del}</span>`
    + `</summary>${body(f)}</details>`;
}
