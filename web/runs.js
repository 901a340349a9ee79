// The latest runs of a project's actions, in its panel: a run opens in place
// to show its jobs, steps and logs, and an open run is followed every 5000 ms
// until it ends. Run titles and logs come from the server and other people:
// they are shown as plain text.
import { errText, invoke } from './bridge.js';
import { esc, fmtDate, runLabel } from './format.js';
import { provide } from './hooks.js';
import { render, scheduleRender } from './render.js';
import { app, onAccountEnd, state } from './state.js';

const SHOWN_RUNS = 6;
const FOLLOW_MS = 5000;

const toTime = (value) => {
  if (value === null || value === undefined || value === '') return null;
  const t = new Date(value).getTime();
  return Number.isNaN(t) ? null : t;
};

// Elapsed time from start to end (to now while there is no end): "42 s",
// "3 min 5 s", or the empty text when the times cannot be read.
export function duration(start, end) {
  const a = toTime(start);
  if (a === null) return '';
  const b = end ? toTime(end) : Date.now();
  if (b === null || b < a) return '';
  const s = Math.round((b - a) / 1000);
  return s < 60 ? `${s} s` : `${Math.floor(s / 60)} min ${s % 60} s`;
}

// [mark markup, class, word] of a job or a step.
export function stepState(x) {
  const w = String(x?.conclusion || x?.status || '').toLowerCase();
  switch (w) {
    case 'success': return ['✓', 'st-ok', 'Correcto'];
    case 'failure': case 'failed': return ['✕', 'st-danger', 'Falló'];
    case 'cancelled': case 'canceled': return ['–', 'st-muted', 'Cancelado'];
    case 'skipped': return ['–', 'st-muted', 'Omitido'];
    case 'running': case 'in_progress': return ['<span class="spinner small"></span>', 'st-info', 'En curso'];
    default: return ['○', 'st-muted', 'En espera'];
  }
}

const mark = ([glyph, cls, word]) => `<span class="step-icon ${cls}" title="${word}">${glyph}</span>`;

function logBlock(id, log) {
  if (log.loading && log.text === undefined) return '<p class="small muted"><span class="spinner small"></span> Cargando registro…</p>';
  if (log.error) return `<p class="error">${esc(log.error)}</p>`;
  return (log.truncated ? '<p class="small muted">Se muestran solo las últimas líneas.</p>' : '')
    + `<pre class="log" data-job="${esc(id)}">${log.text ? esc(log.text) : '(sin registro todavía)'}</pre>`;
}

function jobBlock(d, job) {
  const st = stepState(job);
  const log = d.logs?.[job.id];
  const running = !job.conclusion && /running|in_progress/i.test(job.status ?? '');
  let label = 'Ver registro';
  if (log?.open) label = 'Ocultar registro';
  else if (running) label = 'Ver registro en directo';
  const took = toTime(job.started) !== null ? duration(job.started, job.completed) : '';
  const steps = Array.isArray(job.steps) && job.steps.length
    ? `<ol class="steps">${job.steps.map((s) => `<li>${mark(stepState(s))}<span>${esc(s.name)}</span>`
      + `<span class="small muted">${esc(duration(s.started, s.completed))}</span></li>`).join('')}</ol>`
    : '';
  return '<div class="job"><div class="job-head">'
    + `${mark(st)}<b>${esc(job.name)}</b><span class="small muted">${st[2]}${took ? ` · ${esc(took)}` : ''}</span>`
    + `<button class="ghost small" data-act="job-log" data-job="${esc(job.id)}">${label}</button></div>`
    + steps
    + (log?.open ? logBlock(job.id, log) : '')
    + '</div>';
}

// The jobs of the open run. While they are read again the previous list (or
// error) stays on screen.
export function runDetail(d) {
  const jobs = d.jobs;
  if (!jobs || (jobs.loading && !jobs.list && !jobs.error)) {
    return '<p class="small muted"><span class="spinner small"></span> Cargando detalles…</p>';
  }
  const error = jobs.error ? `<p class="error">${esc(jobs.error)}</p>` : '';
  if (!jobs.list) return error;
  if (!jobs.list.length) {
    return error || '<p class="small muted">La ejecución aún no ha empezado: está esperando a que haya un equipo libre para lanzarla.</p>';
  }
  return error + jobs.list.map((job) => jobBlock(d, job)).join('');
}

function runName(d, r) {
  const action = (d.actions ?? []).find((a) => a.file === r.workflow);
  return action?.name || r.title || r.workflow || '';
}

// "Últimas ejecuciones": the first six runs, the open one with its detail.
export function runList(p, d) {
  const runs = d.runs ?? [];
  if (!runs.length) return d.runsError ? '<p class="small muted">No se pudo consultar el historial de ejecuciones.</p>' : '';
  const main = p.status?.defaultBranch;
  const rows = runs.slice(0, SHOWN_RUNS).map((r) => {
    const open = d.openRun !== null && d.openRun !== undefined && r.id === d.openRun;
    const [label, chip] = runLabel(r);
    const where = main && r.version === main ? 'principal' : r.version;
    // a row acts as a button: reached with Tab, opened with Enter or Space (actions.js)
    return `<li class="run-row${open ? ' open' : ''}" data-act="run-detail" data-run="${esc(r.id)}" title="${open ? 'Ocultar detalles' : 'Ver detalles'}"`
      + ` role="button" tabindex="0" aria-expanded="${open}">`
      + `<span><span class="chip${chip ? ` ${chip}` : ''}">${label}</span></span>`
      + `<span><span class="caret">${open ? '▾' : '▸'}</span> ${esc(runName(d, r))}</span>`
      + `<span class="small muted">${esc(where)}</span>`
      + `<span class="small muted">${esc(fmtDate(r.started))}</span></li>`
      + (open ? `<li class="run-detail">${runDetail(d, r)}</li>` : '');
  }).join('');
  return `<h4>Últimas ejecuciones</h4><ul class="runs">${rows}</ul>`;
}

// The panel of a project is on screen only in the project list.
const shown = (id) => state.view === 'projects' && state.open.has(id);

// Reads the run list into the record that was current when the read started.
// The view is painted again only when the list changed and the panel shows it.
export async function loadRuns(id) {
  const record = state.panels[id];
  if (!record || record.loading || record.error) return;
  const before = JSON.stringify([record.runs, record.runsError ?? null]);
  try {
    const runs = await invoke('list_runs', { id });
    record.runs = Array.isArray(runs) ? runs : [];
    record.runsError = null;
  } catch (e) {
    record.runsError = errText(e);
  }
  if (state.panels[id] !== record || !shown(id)) return;
  if (JSON.stringify([record.runs, record.runsError ?? null]) !== before) scheduleRender();
}

export function stopFollow(record) {
  if (!record?.follow) return;
  clearInterval(record.follow);
  record.follow = null;
}

// Reads one job's log into its record; does not repaint.
export async function loadLog(id, job) {
  const log = state.panels[id]?.logs?.[job];
  if (!log || !log.open) return;
  log.loading = true;
  try {
    const answer = await invoke('job_log', { id, job });
    log.text = String(answer?.text ?? '');
    log.truncated = !!answer?.truncated;
    log.error = null;
  } catch (e) {
    log.error = errText(e);
  }
  log.loading = false;
}

// Reads the open run's jobs, then every open log again. An answer for a run
// that is no longer open, or for a record that was replaced, is dropped.
export async function loadJobs(id) {
  const record = state.panels[id];
  if (!record || record.openRun === null || record.openRun === undefined) return;
  const run = record.openRun;
  record.jobs = { ...record.jobs, loading: true };
  let jobs;
  try {
    const list = await invoke('run_jobs', { id, run });
    jobs = { loading: false, list: Array.isArray(list) ? list : [] };
  } catch (e) {
    jobs = { loading: false, error: errText(e), list: record.jobs?.list };
  }
  if (record.openRun !== run || state.panels[id] !== record) return;
  record.jobs = jobs;
  const open = Object.entries(record.logs ?? {}).filter(([, log]) => log.open).map(([job]) => Number(job));
  await Promise.all(open.map((job) => loadLog(id, job)));
  if (state.panels[id] === record) showRunDetail(id);
}

const sameAttributes = (a, b) => a.attributes.length === b.attributes.length
  && [...a.attributes].every((at) => b.getAttribute(at.name) === at.value);

// A log's new text: when it only grew, the new lines are added after the text
// on screen, so a selection in it stays; one followed at its end keeps following.
function patchLog(pre, text) {
  const atEnd = pre.scrollTop + pre.clientHeight >= pre.scrollHeight - 4;
  const old = pre.textContent;
  if (text.startsWith(old) && pre.childNodes.length) pre.append(text.slice(old.length));
  else pre.textContent = text;
  if (atEnd) pre.scrollTop = pre.scrollHeight;
}

// Makes `el`'s children match `next`'s, touching only the nodes that differ.
function patchChildren(el, next) {
  const now = [...el.childNodes];
  const wanted = [...next.childNodes];
  if (now.length !== wanted.length) {
    el.replaceChildren(...wanted);
    return;
  }
  now.forEach((node, i) => {
    const want = wanted[i];
    if (node.isEqualNode(want)) return;
    const alike = node.nodeType === Node.ELEMENT_NODE && want.nodeType === Node.ELEMENT_NODE
      && node.nodeName === want.nodeName && sameAttributes(node, want);
    if (alike && node.matches('pre.log')) patchLog(node, want.textContent);
    else if (alike) patchChildren(node, want);
    else node.replaceWith(want);
  });
}

// What following a run brings (jobs, steps, logs) is put into the run's open
// detail on screen, and only where it changed: the rest of the view, and what
// the user does in it (open blocks, a selection in a log, the keyboard focus),
// stays as it is. In another view nothing is painted; the state has it all
// for when the project list is shown again.
export function showRunDetail(id) {
  const record = state.panels[id];
  if (!record || !shown(id)) return;
  const cardEl = [...app.querySelectorAll('article.card[data-id]')].find((c) => c.dataset.id === String(id));
  const holder = cardEl?.querySelector('li.run-detail');
  if (!holder) {
    scheduleRender();
    return;
  }
  const before = new Set(holder.querySelectorAll('pre.log'));
  const next = document.createElement('template');
  next.innerHTML = runDetail(record);
  const fresh = document.createElement('li');
  fresh.append(next.content);
  patchChildren(holder, fresh);
  // a log that has just appeared opens at its end
  for (const pre of holder.querySelectorAll('pre.log')) if (!before.has(pre)) pre.scrollTop = pre.scrollHeight;
}

const DONE = /success|failure|cancelled|skipped/i;

function finished(list, listed) {
  if (Array.isArray(list) && list.length && list.every((j) => j.conclusion || DONE.test(j.status ?? ''))) return true;
  return !!listed?.conclusion;
}

// Follows the open run: every 5000 ms its jobs and open logs are read again,
// until it has ended, it is closed, or the panel is closed or read anew. A
// firing is skipped while the previous one (or the first read, `first`) still
// waits for its answers, so a slow server never gets a pile of reads.
export function followRun(id, first = null) {
  const record = state.panels[id];
  if (!record) return;
  stopFollow(record);
  let waiting = first;
  const done = (p) => () => {
    if (waiting === p) waiting = null;
  };
  first?.then(done(first), done(first));
  const timer = setInterval(() => {
    if (waiting) return;
    const firing = tick(id, record, timer);
    waiting = firing;
    firing.then(done(firing), done(firing));
  }, FOLLOW_MS);
  record.follow = timer;
}

async function tick(id, record, timer) {
  const listed = (record.runs ?? []).find((r) => r.id === record.openRun);
  if (!state.open.has(id) || record.openRun === null || record.openRun === undefined || state.panels[id] !== record) {
    clearInterval(timer);
    if (record.follow === timer) record.follow = null;
    return;
  }
  await loadJobs(id);
  if (record.follow !== timer) return;
  if (finished(record.jobs?.list, listed)) {
    stopFollow(record);
    await loadRuns(id);
  }
}

export function toggleRun(id, run) {
  const record = state.panels[id];
  if (!record) return;
  stopFollow(record);
  if (record.openRun === run) {
    record.openRun = null;
    render();
    return;
  }
  record.openRun = run;
  record.jobs = { loading: true };
  record.logs = {};
  render();
  followRun(id, loadJobs(id));
}

export async function toggleLog(id, job) {
  const record = state.panels[id];
  if (!record) return;
  record.logs ??= {};
  const log = (record.logs[job] ??= { open: false, loading: false, text: undefined, truncated: false, error: null });
  log.open = !log.open;
  // a log opened for the first time shows that it is being read
  if (log.open) log.loading = true;
  render();
  if (!log.open) return;
  await loadLog(id, job);
  if (state.panels[id] === record) showRunDetail(id);
}

// Timers of the ended account's runs stop at sign-out.
onAccountEnd(() => {
  for (const record of Object.values(state.panels)) stopFollow(record);
});

provide('loadRuns', loadRuns);
provide('toggleRun', toggleRun);
provide('toggleLog', toggleLog);
