// One review request: its title, branches, author, state, reviewers, the
// verdicts so far, the changed files, and what the user can decide: approve
// or ask for changes as a reviewer, or merge it as its author once approved.
// Titles, descriptions, comments and diff lines are other people's text:
// every one is shown escaped.
import { errText, invoke } from './bridge.js';
import { fileBlock, parseDiff } from './diff.js';
import { esc, fmtDate, who } from './format.js';
import { provide } from './hooks.js';
import { render } from './render.js';
import { app, state, toast } from './state.js';
import { topbar } from './topbar.js';

// Up to this many files the blocks start open.
const OPEN_FILES = 6;

const REVIEW_STATE = {
  APPROVED: ['Aprobó', 'ok'],
  REQUEST_CHANGES: ['Pidió cambios', 'danger'],
  COMMENT: ['Comentó', ''],
};

const chip = (text, kind) => `<span class="chip${kind ? ` ${kind}` : ''}">${esc(text)}</span>`;

// The diff is read once per answer, not at every repaint.
const parsed = new WeakMap();
function filesOf(x) {
  if (!parsed.has(x)) parsed.set(x, parseDiff(x.diff));
  return parsed.get(x);
}

function stateChip(x, pr, open, ready) {
  if (pr.merged) return chip('Integrada', 'ok');
  if (!open) return chip('Cerrada', '');
  if (x.changesRequested) return chip('Piden cambios', 'danger');
  if (ready) return chip('Aprobada', 'ok');
  const required = Number(x.required) || 0;
  return chip(`En revisión${required ? ` · ${Number(x.approvals) || 0}/${required} aprobaciones` : ''}`, 'info');
}

function verdicts(x) {
  const shown = (Array.isArray(x.reviews) ? x.reviews : []).filter((r) => REVIEW_STATE[r.state]);
  if (!shown.length) return '';
  return '<ul class="opinions">' + shown.map((r) => {
    const [label, kind] = REVIEW_STATE[r.state];
    return `<li>${chip(label, kind)} <b>${esc(who(r.user))}</b> <span class="small muted">${esc(fmtDate(r.submitted))}</span>`
      + (r.body ? `<div class="opinion">${esc(r.body)}</div>` : '')
      + '</li>';
  }).join('') + '</ul>';
}

function decision(d, x, open, ready) {
  if (!open) return '';
  if (!x.isAuthor) {
    return '<div class="decision">'
      + '<label>Comentario <span class="small muted">(obligatorio para pedir cambios)</span>'
      + `<textarea id="review-comment" rows="2">${esc(d.comment ?? '')}</textarea></label>`
      + '<div class="right"><button class="danger" data-act="review-changes">Pedir cambios</button>'
      + '<button class="primary" data-act="review-approve">Aprobar</button></div></div>';
  }
  const merge = ready && x.canMerge
    ? '<button class="primary" data-act="review-merge">Integrar en la principal</button>'
    : '<span class="muted">Esperando a los revisores.</span>';
  return `<div class="decision"><div class="right">${merge}</div></div>`;
}

function requestView(d) {
  const x = d.data;
  const pr = x.pull ?? {};
  const files = filesOf(x);
  const open = pr.state === 'open' && !pr.merged;
  const ready = open && !!pr.mergeable && !x.changesRequested && Number(x.approvals) >= Number(x.required);
  const requested = Array.isArray(pr.requested) ? pr.requested : [];
  const reviewers = requested.length ? `<span class="small muted"> Revisores: ${esc(requested.map(who).join(', '))}</span>` : '';
  return '<div class="detail-head">'
    + `<h2>${esc(pr.title)}</h2>`
    + `<div class="small muted">${esc(d.repo)} · ${esc(pr.head)} → ${esc(pr.base)} · de ${esc(who(pr.author))} · ${esc(fmtDate(pr.created))}</div>`
    + `<div class="chips">${stateChip(x, pr, open, ready)}${reviewers}</div></div>`
    + (pr.body ? `<div class="description">${esc(pr.body)}</div>` : '')
    + verdicts(x)
    + decision(d, x, open, ready)
    + `<h3>${files.length === 1 ? '1 archivo cambiado' : `${files.length} archivos cambiados`}</h3>`
    + (x.diffTruncated ? '<p class="small muted">Los cambios son muy grandes: se muestra solo una parte.</p>' : '')
    + files.map((f) => fileBlock(f, fileOpen(d, f.name, files.length <= OPEN_FILES), f.name)).join('');
}

// Which file blocks of a request the user opened or closed lives in the
// state, per request, so that no repaint (an update notice, the theme, the
// account menu, a project's operation ending) opens or closes them.
const requestKey = (d) => `${d.owner}/${d.repo}#${Number(d.number)}`;

function fileOpen(d, name, byDefault) {
  const chosen = state.openFiles[requestKey(d)]?.[name];
  return chosen === undefined ? byDefault : chosen;
}

function onToggle(ev) {
  const block = ev.target;
  const d = state.detail;
  if (!block.matches?.('details.file[data-file]') || !d?.data || state.view !== 'detail') return;
  (state.openFiles[requestKey(d)] ??= {})[block.dataset.file] = block.open;
}

// A block's toggle event does not bubble: it is heard on its way down.
app.addEventListener('toggle', onToggle, true);

export function renderDetail() {
  const d = state.detail;
  let body;
  if (!d || d.loading) body = '<p class="muted"><span class="spinner"></span> Cargando solicitud…</p>';
  else if (d.error) body = `<p class="error">${esc(d.error)}</p>`;
  else body = requestView(d);
  app.innerHTML = topbar()
    + '<main class="page"><section class="list detail">'
    + '<div><button class="link" data-act="view-reviews">← Volver a revisiones</button></div>'
    + `${body}</section></main>`;
}

// Shows one request. Its answer is used only while the detail on screen is
// still the very record this opening made: so the same owner, repository and
// number (two owners may each have a repository of that name), and no later
// opening of the same request, whose answer and the comment typed since a
// slow older answer must not replace.
export async function openReview(owner, repo, number) {
  const n = Number(number);
  const opened = { loading: true, owner, repo, number: n };
  state.view = 'detail';
  state.detail = opened;
  render();
  let shown;
  try {
    const data = await invoke('review_detail', { owner, repo, number: n });
    shown = { loading: false, owner, repo, number: n, data: data ?? {}, comment: '' };
  } catch (e) {
    shown = { loading: false, owner, repo, number: n, error: errText(e) };
  }
  if (state.detail !== opened) return;
  state.detail = shown;
  if (state.view === 'detail') render();
}

// The reviewer's verdict. Asking for changes needs a comment saying which.
export async function decide(approve) {
  const d = state.detail;
  if (!d?.data) return;
  const field = document.getElementById('review-comment');
  const comment = (field?.value ?? '').trim();
  if (!approve && !comment) {
    toast('Explica qué cambios hacen falta en el comentario.', 'error');
    field?.focus();
    return;
  }
  for (const b of app.querySelectorAll('.decision button')) b.disabled = true;
  let outcome;
  try {
    outcome = await invoke('submit_review', { owner: d.owner, repo: d.repo, number: d.number, approve, comment });
  } catch (e) {
    toast(errText(e), 'error');
    render();
    return;
  }
  toast(outcome?.message, outcome?.ok ? 'ok' : 'error');
  // the user may have opened another request meanwhile: that one stays
  if (state.detail === d) await openReview(d.owner, d.repo, d.number);
}

provide('renderDetail', renderDetail);
provide('openReview', openReview);
provide('decide', decide);
