// A run opened in the panel: its jobs, steps and logs, and how it is followed
// every 5000 ms until it ends, with the page's clock in the test's hands.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, project, signedIn, usePage } from './support/page.js';
import { job, panelReplies, run, step } from './support/actions.js';
import { assertShownAsText, hostile } from './support/hostile.js';

usePage();

const ID = 'equipo/informes';
const card = `article.card[data-id="${ID}"]`;
const running = (id, extra = {}) => job(id, { status: 'in_progress', conclusion: '', completed: '', ...extra });

// The panel open with the given runs, the clock stopped.
async function openRuns(runs, replies = {}) {
  const qv = await openPage({
    replies: signedIn([project(ID, {})], panelReplies(runs, { run_jobs: { defer: true }, job_log: { defer: true }, ...replies })),
    waitFor: card,
    clock: true,
  });
  await qv.pauseClock();
  await qv.page.click(`${card} [data-act="toggle-panel"]`);
  await qv.page.waitForSelector(`${card} .run-row`);
  return qv;
}

const count = async (qv, name) => (await qv.calls(name)).length;
const tick = (qv) => qv.page.clock.runFor(5000);

test('an open run is followed every 5000 ms, skipping a firing while a read still waits', async () => {
  const qv = await openRuns([run(1, { conclusion: '', status: 'running' })]);
  try {
    const page = qv.page;
    await page.click(`${card} .run-row`);
    assert.equal(await page.locator(`${card} .run-row`).getAttribute('title'), 'Ocultar detalles');
    assert.equal(await page.locator(`${card} .caret`).textContent(), '▾');
    assert.equal(await page.locator(`${card} .run-detail`).textContent(), ' Cargando detalles…');
    assert.deepEqual((await qv.calls('run_jobs')).map((c) => c.args), [{ id: ID, run: 1 }]);
    // the first read still waits: the firing is skipped
    await tick(qv);
    assert.equal(await count(qv, 'run_jobs'), 1);
    await qv.settle('run_jobs', { value: [running(7, { steps: [step('Preparar'), step('Compilar', { status: 'in_progress', conclusion: '', completed: '' })] })] });
    await page.waitForSelector(`${card} .job`);
    // a running job's time runs to now
    assert.match(await page.locator(`${card} .job-head`).textContent(), /^Trabajo 7En curso · \d+ min \d+ sVer registro en directo$/);
    const steps = await page.locator(`${card} .steps li`).evaluateAll((lis) => lis.map((li) => [...li.children].map((c, i) => (i ? c.textContent : c.title))));
    assert.deepEqual(steps[0], ['Correcto', 'Preparar', '3 s']);
    assert.deepEqual(steps[1].slice(0, 2), ['En curso', 'Compilar']);
    assert.match(steps[1][2], /^\d+ min \d+ s$/);
    await tick(qv);
    assert.equal(await count(qv, 'run_jobs'), 2);
    // the next firing comes while that read waits: skipped, no pile of reads
    await tick(qv);
    assert.equal(await count(qv, 'run_jobs'), 2);
    await qv.settle('run_jobs', { value: [running(7)] });
    await tick(qv);
    assert.equal(await count(qv, 'run_jobs'), 3);
    // a log opened while following is read again with the jobs
    await page.click(`${card} [data-act="job-log"]`);
    assert.equal(await page.locator(`${card} [data-act="job-log"]`).textContent(), 'Ocultar registro');
    assert.equal(await page.locator(`${card} .job > p`).textContent(), ' Cargando registro…');
    assert.deepEqual((await qv.calls('job_log')).map((c) => c.args), [{ id: ID, job: 7 }]);
    await qv.settle('job_log', { value: { text: `línea 1\n${hostile('registro')}`, truncated: true } });
    await page.waitForSelector(`${card} pre.log`);
    assert.equal(await page.locator(`${card} .job > p.small`).textContent(), 'Se muestran solo las últimas líneas.');
    await assertShownAsText(page, `${card} pre.log`, 'registro');
    // the jobs end: the open log is read again, then the run list, and the following stops
    const runsBefore = await count(qv, 'list_runs');
    await qv.settle('run_jobs', { value: [job(7)] });
    await page.waitForFunction(() => window.__qv.pending.some((p) => p.name === 'job_log'));
    // while the log is read again the previous text stays
    assert.equal(await page.locator(`${card} pre.log`).count(), 1);
    await qv.settle('job_log', { value: { text: 'fin', truncated: false } });
    await page.waitForFunction(([sel]) => document.querySelector(`${sel} pre.log`)?.textContent === 'fin', [card]);
    await page.waitForFunction((n) => window.__qv.calls.filter((c) => c.name === 'list_runs').length === n + 1, runsBefore);
    assert.equal(await page.locator(`${card} .job-head`).textContent(), '✓Trabajo 7Correcto · 42 sOcultar registro');
    await tick(qv);
    await tick(qv);
    assert.equal(await count(qv, 'run_jobs'), 3);
    // closing the run: the log button says "Ver registro" once it is closed
    await page.click(`${card} [data-act="job-log"]`);
    assert.equal(await page.locator(`${card} [data-act="job-log"]`).textContent(), 'Ver registro');
    await page.click(`${card} .run-row`);
    assert.equal(await page.locator(`${card} .run-detail`).count(), 0);
    assert.equal(await page.locator(`${card} .caret`).textContent(), '▸');
  } finally {
    await qv.close();
  }
});

test('opening a second run while the first loads drops the first answer', async () => {
  const qv = await openRuns([run(1), run(2)]);
  try {
    const page = qv.page;
    await page.click(`${card} .run-row[data-run="1"]`);
    await page.click(`${card} .run-row[data-run="2"]`);
    assert.deepEqual((await qv.calls('run_jobs')).map((c) => c.args.run), [1, 2]);
    await qv.settle('run_jobs', { value: [job(22, { name: 'Del segundo' })] }, true);
    await page.waitForSelector(`${card} .job`);
    await qv.settle('run_jobs', { value: [job(11, { name: 'Del primero' })] });
    await page.evaluate(() => Promise.resolve());
    assert.deepEqual(await page.locator(`${card} .job b`).allTextContents(), ['Del segundo']);
    assert.equal(await page.locator(`${card} .run-row.open`).getAttribute('data-run'), '2');
  } finally {
    await qv.close();
  }
});

test('closing the panel stops the following at its next firing, with no further reads', async () => {
  const qv = await openRuns([run(1, { conclusion: '', status: 'running' })]);
  try {
    const page = qv.page;
    await page.click(`${card} .run-row`);
    await qv.settle('run_jobs', { value: [running(7)] });
    await page.waitForSelector(`${card} .job`);
    await page.click(`${card} [data-act="toggle-panel"]`);
    assert.equal(await page.locator(`${card} .panel`).count(), 0);
    for (let i = 0; i < 3; i += 1) await tick(qv);
    assert.equal(await count(qv, 'run_jobs'), 1);
    const timers = await page.evaluate(async (id) => (await import('/state.js')).state.panels[id].follow, ID);
    assert.equal(timers, null);
  } finally {
    await qv.close();
  }
});

test('a run without jobs waits, and is followed until the listed run has a result', async () => {
  const queued = run(1, { conclusion: '', status: 'waiting' });
  const qv = await openRuns([queued], { run_jobs: { value: [] } });
  try {
    const page = qv.page;
    await page.click(`${card} .run-row`);
    await page.waitForSelector(`${card} .run-detail p:has-text("equipo libre")`);
    assert.equal(await page.locator(`${card} .run-detail`).textContent(),
      'La ejecución aún no ha empezado: está esperando a que haya un equipo libre para lanzarla.');
    await tick(qv);
    assert.equal(await count(qv, 'run_jobs'), 2);
    // the program says the runs changed: the list now has the result
    await qv.reply({ list_runs: { value: [run(1, { conclusion: 'failure' })] } });
    await qv.emit('runs-changed', ID);
    await page.waitForSelector(`${card} .run-row .chip.danger`);
    const runsBefore = await count(qv, 'list_runs');
    await tick(qv);
    assert.equal(await count(qv, 'run_jobs'), 3);
    await page.waitForFunction((n) => window.__qv.calls.filter((c) => c.name === 'list_runs').length === n + 1, runsBefore);
    await tick(qv);
    assert.equal(await count(qv, 'run_jobs'), 3);
  } finally {
    await qv.close();
  }
});

test('failed reads of jobs and logs show their text, and the following goes on', async () => {
  const qv = await openRuns([run(1, { conclusion: '', status: 'running' })]);
  try {
    const page = qv.page;
    await page.click(`${card} .run-row`);
    await qv.settle('run_jobs', { error: 'No se pudieron leer los trabajos.' });
    await page.waitForSelector(`${card} .run-detail .error`);
    assert.equal(await page.locator(`${card} .run-detail`).textContent(), 'No se pudieron leer los trabajos.');
    await tick(qv);
    await qv.settle('run_jobs', { value: [running(7)] });
    await page.waitForSelector(`${card} .job`);
    assert.equal(await page.locator(`${card} .run-detail .error`).count(), 0);
    // a failure after a list keeps the list on screen under the error
    await tick(qv);
    await qv.settle('run_jobs', { error: 'Error 502.' });
    await page.waitForSelector(`${card} .run-detail .error`);
    assert.equal(await page.locator(`${card} .job`).count(), 1);
    await page.click(`${card} [data-act="job-log"]`);
    await qv.settle('job_log', { error: 'No se pudo leer el registro.' });
    await page.waitForSelector(`${card} .job .error`);
    assert.equal(await page.locator(`${card} .job .error`).textContent(), 'No se pudo leer el registro.');
    await tick(qv);
    await qv.settle('run_jobs', { value: [running(7)] });
    await qv.page.waitForFunction(() => window.__qv.pending.some((p) => p.name === 'job_log'));
    await qv.settle('job_log', { value: { text: '', truncated: false } });
    await page.waitForSelector(`${card} pre.log`);
    assert.equal(await page.locator(`${card} pre.log`).textContent(), '(sin registro todavía)');
    assert.equal(await page.locator(`${card} .job .error`).count(), 0);
  } finally {
    await qv.close();
  }
});

test('a log followed at its end keeps following; one scrolled up stays put', async () => {
  const qv = await openRuns([run(1, { conclusion: '', status: 'running' })]);
  try {
    const page = qv.page;
    const lines = (n) => Array.from({ length: n }, (_, i) => `línea ${i + 1}`).join('\n');
    await page.click(`${card} .run-row`);
    await qv.settle('run_jobs', { value: [running(7)] });
    await page.waitForSelector(`${card} .job`);
    await page.click(`${card} [data-act="job-log"]`);
    await qv.settle('job_log', { value: { text: lines(100), truncated: false } });
    await page.waitForSelector(`${card} pre.log`);
    const place = () => page.locator(`${card} pre.log`).evaluate((pre) => [pre.scrollTop, pre.scrollHeight - pre.clientHeight]);
    let [top, end] = await place();
    assert.ok(end > 0 && top === end, 'a new log opens at its end');
    const more = async (n) => {
      await tick(qv);
      await qv.settle('run_jobs', { value: [running(7)] });
      await page.waitForFunction(() => window.__qv.pending.some((p) => p.name === 'job_log'));
      await qv.settle('job_log', { value: { text: lines(n), truncated: false } });
      await page.waitForFunction(([sel, want]) => document.querySelector(`${sel} pre.log`).textContent.endsWith(`línea ${want}`), [card, n]);
    };
    await more(150);
    [top, end] = await place();
    assert.equal(top, end, 'at the end, new lines keep it at the end');
    await page.locator(`${card} pre.log`).evaluate((pre) => { pre.scrollTop = 40; });
    await more(200);
    [top] = await place();
    assert.equal(top, 40, 'scrolled up, it stays where it was');
  } finally {
    await qv.close();
  }
});
