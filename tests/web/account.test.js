// Signing out and in as someone else on the same computer: nothing of the
// first account is left in the page, and nothing of it arrives later.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { SESSION, openPage, project, signedIn, usePage } from './support/page.js';
import { job, panelReplies, run } from './support/actions.js';
import { detail, request } from './support/reviews.js';

usePage();

const ANA = 'equipo/informes';
const ANA_AMBER = 'equipo/web';
const LUIS = { url: SESSION.url, username: 'luis', fullName: 'Luis Pérez' };
const card = (id) => `article.card[data-id="${id}"]`;
const running = (id) => job(id, { status: 'in_progress', conclusion: '', completed: '' });

// The state's account fields, in a form that compares (sets and maps as lists).
const accountState = (qv) => qv.page.evaluate(async () => {
  const { initialAccountState, state } = await import('/state.js');
  const plain = (v) => (v instanceof Set || v instanceof Map ? [...v] : v);
  const fresh = initialAccountState();
  return {
    now: Object.fromEntries(Object.keys(fresh).map((k) => [k, plain(state[k])])),
    fresh: Object.fromEntries(Object.keys(fresh).map((k) => [k, plain(fresh[k])])),
    session: state.session,
  };
});

test('signing out forgets the account; the next one starts on its own project list, and late replies of the first are dropped', async () => {
  const anaProjects = [project(ANA, {}), project(ANA_AMBER, { light: 'amarillo', changes: 1 })];
  const lists = { pending: [request('equipo', 'informes', 5, { title: 'Lo que Ana revisa' })], mine: [] };
  const qv = await openPage({
    replies: signedIn(anaProjects, {
      ...panelReplies([run(1, { conclusion: '', status: 'running' })]),
      run_jobs: { value: [running(7)] },
      job_log: { value: { text: 'registro de Ana', truncated: false } },
      pending_count: { value: 2 },
      list_review_requests: { value: lists },
      review_detail: { value: detail() },
      save_and_push: { defer: true },
      refresh_now: { defer: true },
      logout: { value: null },
      login: { value: LUIS },
    }),
    waitFor: card(ANA),
    clock: true,
  });
  try {
    const page = qv.page;
    await qv.pauseClock();
    // Ana's work: a followed run with its log, a save under way with its
    // message, a check under way, a conflict, the reviews and one request.
    await page.click(`${card(ANA)} [data-act="toggle-panel"]`);
    await page.click(`${card(ANA)} .run-row`);
    await page.click(`${card(ANA)} [data-act="job-log"]`);
    await page.waitForSelector(`${card(ANA)} pre.log`);
    await page.click(`${card(ANA_AMBER)} [data-act="start-save"]`);
    await page.keyboard.type('Mensaje de Ana');
    await page.click(`${card(ANA_AMBER)} [data-act="do-save"]`);
    await page.waitForSelector(`${card(ANA_AMBER)} .busy`);
    await page.click('[data-act="refresh-all"]');
    await page.evaluate(async (id) => {
      (await import('/state.js')).state.conflicts[id] = { ok: false, message: 'Choque de Ana', conflicts: ['a.md'] };
    }, ANA);
    await page.click('[data-act="view-reviews"]');
    await page.click('.result.pull');
    await page.waitForSelector('.detail-head');
    await page.locator('#review-comment').fill('Comentario de Ana');
    assert.equal(await page.locator('.tab .count').textContent(), '1');
    const jobReads = (await qv.calls('run_jobs')).length;

    await page.click('[data-act="user-menu"]');
    await page.click('.menu [data-act="logout"]');
    await page.click('.modal button:has-text("Cerrar sesión")');
    await page.waitForSelector('#login-form');
    const after = await accountState(qv);
    assert.equal(after.session, null);
    assert.deepEqual(after.now, after.fresh);

    // Luis signs in on the same page.
    await qv.reply({ list_projects: { value: [project('luis/tesis', {})] } });
    await page.fill('#login-form input[name="username"]', 'luis');
    await page.fill('#login-form input[name="password"]', 'secreto');
    await page.click('#login-form button[type="submit"]');
    await page.waitForSelector(card('luis/tesis'));
    assert.equal(await page.locator('.page-head h1').textContent(), 'Tus proyectos');
    assert.equal(await page.locator('.tab.on').textContent(), 'Proyectos');
    assert.equal(await page.locator('.tab .count').count(), 0);
    assert.deepEqual(await page.locator('article.card').evaluateAll((cs) => cs.map((c) => c.dataset.id)), ['luis/tesis']);
    assert.equal(await page.locator('.user-btn').textContent(), 'LPLuis');
    assert.equal(await page.locator('.panel, .save-form, .conflict, .busy').count(), 0);

    // Ana's save and check answer now: neither reaches Luis's page.
    await qv.settle('save_and_push', { value: { ok: true, message: 'Cambios de Ana subidos.', conflicts: [] } });
    await qv.settle('refresh_now', { value: anaProjects });
    await page.evaluate(() => Promise.resolve());
    assert.deepEqual(await page.locator('article.card').evaluateAll((cs) => cs.map((c) => c.dataset.id)), ['luis/tesis']);
    assert.notEqual((await qv.toast()).text, 'Cambios de Ana subidos.');
    // Ana's run is no longer followed.
    await page.clock.runFor(15000);
    assert.equal((await qv.calls('run_jobs')).length, jobReads);

    // Luis's reviews are read anew, not Ana's shown.
    await qv.reply({ list_review_requests: { value: { pending: [], mine: [] } } });
    await page.click('[data-act="view-reviews"]');
    await page.waitForSelector('.reviews h3');
    assert.equal((await qv.calls('list_review_requests')).length, 2);
    assert.equal(await page.locator('.result.pull').count(), 0);
    assert.match(await page.locator('.reviews').textContent(), /No tienes nada pendiente de revisar\./);
  } finally {
    await qv.close();
  }
});
