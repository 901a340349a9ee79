// Text helpers shared by every view: escaping, dates, labels and names.
// Dates are formatted by hand so that every web view prints the same forms.

const MARKUP = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

// Every text from the program or the user passes through here before it is
// put into markup, attribute values included.
export function esc(value) {
  if (value === null || value === undefined) return '';
  return String(value).replace(/[&<>"']/g, (c) => MARKUP[c]);
}

const pad2 = (n) => String(n).padStart(2, '0');

function toDate(value) {
  if (value === null || value === undefined || value === '') return null;
  const d = value instanceof Date ? value : new Date(value);
  return Number.isNaN(d.getTime()) ? null : d;
}

// "16/11, 10:32" in local time, or the empty text.
export function fmtDate(value) {
  const d = toDate(value);
  if (!d) return '';
  return `${pad2(d.getDate())}/${pad2(d.getMonth() + 1)}, ${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

// "5/3/2026, 10:07:03": the long form of the About box.
export function fmtDateTimeLong(value) {
  const d = toDate(value);
  if (!d) return '';
  const day = `${d.getDate()}/${d.getMonth() + 1}/${d.getFullYear()}`;
  return `${day}, ${pad2(d.getHours())}:${pad2(d.getMinutes())}:${pad2(d.getSeconds())}`;
}

// The upload message used when the user writes none.
export function defaultMessage(now = new Date()) {
  const day = `${now.getDate()}/${now.getMonth() + 1}/${now.getFullYear()}`;
  return `Cambios del ${day} a las ${pad2(now.getHours())}:${pad2(now.getMinutes())}`;
}

export function runLabel(run) {
  const word = String(run?.conclusion || run?.status || '').toLowerCase();
  switch (word) {
    case 'success': return ['Correcto', 'ok'];
    case 'failure': case 'failed': return ['Falló', 'danger'];
    case 'cancelled': case 'canceled': case 'skipped': return ['Cancelada', ''];
    case 'running': case 'in_progress': return ['En curso', 'info'];
    default: return ['En cola', ''];
  }
}

export function refreshLabel(minutes) {
  const m = Number(minutes);
  if (m === 0) return 'Solo cuando pulse «Comprobar ahora»';
  if (m === 1) return 'Cada minuto';
  return `Cada ${m} minutos`;
}

// "1 cambio" / "3 cambios".
export function plural(n, one, many) {
  return n === 1 ? `1 ${one}` : `${n} ${many}`;
}

// A readable title made from a branch name.
export function humanize(branch) {
  const text = String(branch ?? '').replace(/[-_/]+/g, ' ').trim();
  return text ? text.charAt(0).toUpperCase() + text.slice(1) : '';
}

// The branch-name form of any text.
export function slugify(text) {
  return String(text ?? '')
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .toLowerCase()
    .replace(/[^a-z0-9/_-]+/g, '-')
    .replace(/-+/g, '-')
    .replace(/^[-/]+|[-/]+$/g, '');
}

export function who(user) {
  if (!user) return '';
  return user.fullName || user.login || '';
}

export function initials(name) {
  const parts = (String(name ?? '').trim() || '?').split(/\s+/);
  const first = parts[0].charAt(0);
  const second = parts.length > 1 ? parts[1].charAt(0) : '';
  return (first + second).toUpperCase();
}
