// The "Revisiones" tab: the review requests that wait for the user's approval
// and those the user has opened. A request opens in the detail view
// (review-detail.js).
import { errText, invoke } from './bridge.js';
import { esc, fmtDate, who } from './format.js';
import { provide } from './hooks.js';
import { render } from './render.js';
import { app, state } from './state.js';
import { topbar } from './topbar.js';

let loads = 0;

// Reads both lists; only the answer of the latest read is kept.
export async function loadReviewLists() {
  const ticket = ++loads;
  state.reviewLists = { loading: true };
  render();
  let lists;
  try {
    const answer = await invoke('list_review_requests', {});
    const pending = Array.isArray(answer?.pending) ? answer.pending : [];
    const mine = Array.isArray(answer?.mine) ? answer.mine : [];
    lists = { loading: false, pending, mine };
  } catch (e) {
    lists = { loading: false, error: errText(e), pending: [], mine: [] };
  }
  if (ticket !== loads) return;
  state.reviewLists = lists;
  if (!lists.error) state.pendingCount = lists.pending.length;
  render();
}

export function pullItem(r, showAuthor) {
  const where = `${esc(r.repo)}${showAuthor ? ` · de ${esc(who(r.author))}` : ''} · ${esc(fmtDate(r.updated))}`;
  return `<button class="result pull" data-act="open-review" data-owner="${esc(r.owner)}" data-repo="${esc(r.repo)}"`
    + ` data-number="${esc(r.number)}" title="${esc(`${r.owner}/${r.repo} #${r.number}`)}">`
    + `<b>${esc(r.title)}</b><span class="small muted">${where}</span></button>`;
}

function group(title, list, showAuthor, none) {
  return `<h3 class="section-title">${title}</h3>`
    + (list.length ? `<div class="pulls">${list.map((r) => pullItem(r, showAuthor)).join('')}</div>` : `<p class="muted">${none}</p>`);
}

export function renderReviews() {
  const lists = state.reviewLists;
  let body;
  if (!lists || lists.loading) body = '<p class="muted"><span class="spinner"></span> Cargando…</p>';
  else if (lists.error) body = `<p class="error">${esc(lists.error)}</p>`;
  else {
    body = group('Esperan tu aprobación', lists.pending, true, 'No tienes nada pendiente de revisar.')
      + group('Tus solicitudes', lists.mine, false, 'No tienes solicitudes abiertas.');
  }
  app.innerHTML = topbar()
    + '<main class="page">'
    + '<div class="page-head"><div><h1>Revisiones</h1>'
    + '<p>Cambios que esperan tu aprobación y las solicitudes que has hecho tú.</p></div></div>'
    + `<section class="reviews">${body}</section>`
    + '</main>';
}

provide('loadReviewLists', loadReviewLists);
provide('renderReviews', renderReviews);
