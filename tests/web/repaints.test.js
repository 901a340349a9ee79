// What the user is doing survives what the page does meanwhile: the first
// click after closing the account menu, the file blocks opened in a review,
// a selection in a followed log; and run rows answer the keyboard.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, project, signedIn, usePage } from './support/page.js';
import { job, panelReplies, run } from './support/actions.js';
import { detail, diffOf, request } from './support/reviews.js';

usePage();

const ID = 'equipo/informes';
const card = `article.card[data-id="${ID}"]`;
const amber = () => project(ID, { light: 'amarillo', changes: 2 });
const running = (id) => job(id, { status: 'in_progress', conclusion: '', completed: '' });

// Marks the view's content; a repaint replaces it and loses the mark.
const markView = (page) => page.evaluate(() => { document.querySelector('#app main').dataset.mark = 'sin repintar'; });
const viewKept = (page) => page.evaluate(() => document.querySelector('#app main')?.dataset.mark === 'sin repintar');

test('with the account menu open, the first click elsewhere does what it says and closes the menu', async () => {
  // [what is clicked, what must show after the click]
  const cases = [
    [`${card} [data-act="start-save"]`, `${card} textarea[data-draft]`],
    [`${card} [data-act="toggle-panel"]`, `${card} .panel`],
    ['[data-act="view-reviews"]', '.reviews'],
  ];
  for (const [clicked, shown] of cases) {
    const qv = await openPage({
      replies: signedIn([amber()], { ...panelReplies(), list_review_requests: { value: { pending: [], mine: [] } } }),
      waitFor: card,
    });
    try {
      const page = qv.page;
      await page.click('[data-act="user-menu"]');
      await page.waitForSelector('.menu');
      await page.click(clicked);
      assert.equal(await page.locator(shown).count(), 1, clicked);
      await page.waitForSelector('.user-menu .menu', { state: 'detached' });
    } finally {
      await qv.close();
    }
  }
});

test('a press outside the menu on no button closes it', async () => {
  const qv = await openPage({ replies: signedIn([amber()]), waitFor: card });
  try {
    await qv.page.click('[data-act="user-menu"]');
    await qv.page.click('.page-head h1');
    await qv.page.waitForSelector('.user-menu .menu', { state: 'detached' });
  } finally {
    await qv.close();
  }
});

// The panel open on a running run whose log is open, the clock stopped.
async function followed(extra = {}) {
  const qv = await openPage({
    replies: signedIn([project(ID, {})], {
      ...panelReplies([run(1, { conclusion: '', status: 'running' })]),
      run_jobs: { value: [running(7)] },
      job_log: { value: { text: 'línea 1\nlínea 2\n', truncated: false } },
      ...extra,
    }),
    waitFor: card,
    clock: true,
  });
  await qv.pauseClock();
  await qv.page.click(`${card} [data-act="toggle-panel"]`);
  await qv.page.click(`${card} .run-row`);
  await qv.page.click(`${card} [data-act="job-log"]`);
  await qv.page.waitForSelector(`${card} pre.log`);
  return qv;
}

const reads = async (qv) => (await qv.calls('run_jobs')).length;

test('following a run in the project list keeps the view, the selection in the log and adds the new lines', async () => {
  const qv = await followed();
  try {
    const page = qv.page;
    await markView(page);
    // the user selects the first line of the log
    const selected = () => page.evaluate(() => String(window.getSelection()));
    await page.locator(`${card} pre.log`).evaluate((pre) => {
      const range = document.createRange();
      range.setStart(pre.firstChild, 0);
      range.setEnd(pre.firstChild, 'línea 1'.length);
      window.getSelection().removeAllRanges();
      window.getSelection().addRange(range);
    });
    assert.equal(await selected(), 'línea 1');
    const before = await reads(qv);
    // nothing new: nothing changes
    await page.clock.runFor(5000);
    await page.evaluate(() => Promise.resolve());
    assert.equal(await reads(qv), before + 1);
    assert.equal(await viewKept(page), true);
    assert.equal(await selected(), 'línea 1');
    // new lines: added to the log, the selection stays
    await qv.reply({ job_log: { value: { text: 'línea 1\nlínea 2\nlínea 3\n', truncated: false } } });
    await page.clock.runFor(5000);
    await page.waitForFunction((sel) => document.querySelector(`${sel} pre.log`).textContent.endsWith('línea 3\n'), card);
    assert.equal(await viewKept(page), true);
    assert.equal(await selected(), 'línea 1');
    // the job ends: its head says so, the run list is read again
    await qv.reply({ run_jobs: { value: [job(7)] }, list_runs: { value: [run(1)] } });
    await page.clock.runFor(5000);
    await page.waitForFunction((sel) => document.querySelector(`${sel} .job-head`).textContent.startsWith('✓Trabajo 7Correcto'), card);
    await page.waitForFunction((sel) => document.querySelector(`${sel} .run-row .chip`).textContent === 'Correcto', card);
  } finally {
    await qv.close();
  }
});

test('following a run paints nothing in the reviews views: opened files stay open', async () => {
  const data = detail({ diff: diffOf(7) });
  const qv = await followed({
    list_review_requests: { value: { pending: [request('equipo', 'informes', 5)], mine: [] } },
    review_detail: { value: data },
  });
  try {
    const page = qv.page;
    await page.click('[data-act="view-reviews"]');
    await page.click('.result.pull');
    await page.waitForSelector('details.file');
    await page.click('details.file:nth-of-type(3) summary');
    const open = () => page.locator('details.file').evaluateAll((ds) => ds.map((d) => d.open));
    assert.deepEqual(await open(), [false, false, true, false, false, false, false]);
    await markView(page);
    const before = await reads(qv);
    await page.clock.runFor(10000);
    await page.evaluate(() => Promise.resolve());
    assert.equal(await reads(qv), before + 2);
    assert.equal(await viewKept(page), true);
    assert.deepEqual(await open(), [false, false, true, false, false, false, false]);
    // back in the project list, the run shows what was read meanwhile
    await qv.reply({ run_jobs: { value: [running(7), running(8)] } });
    await page.clock.runFor(5000);
    await page.evaluate(() => Promise.resolve());
    await page.click('[data-act="view-projects"]');
    assert.deepEqual(await page.locator(`${card} .job b`).allTextContents(), ['Trabajo 7', 'Trabajo 8']);
  } finally {
    await qv.close();
  }
});

// Waits until the page's memory of the review's blocks has taken the toggle.
const remembered = (page, name, open) => page.waitForFunction(async ([n, o]) => {
  const { state } = await import('/state.js');
  return Object.values(state.openFiles).some((files) => files[n] === o);
}, [name, open]);

test('the file blocks the user opened or closed stay so across repaints, per review', async () => {
  const lists = { pending: [request('equipo', 'informes', 5), request('equipo', 'informes', 6)], mine: [] };
  const qv = await openPage({
    replies: signedIn([amber()], { list_review_requests: { value: lists }, review_detail: { value: detail() } }),
    waitFor: card,
  });
  try {
    const page = qv.page;
    const open = () => page.locator('details.file').evaluateAll((ds) => ds.map((d) => d.open));
    await page.click('[data-act="view-reviews"]');
    await page.click('.result.pull[data-number="5"]');
    await page.waitForSelector('details.file');
    assert.deepEqual(await open(), [true, true, true]);
    await page.click('details.file:nth-of-type(2) summary');
    await remembered(page, 'nuevo.txt', false);
    // every repaint: an update notice, the theme, the account menu
    await qv.emit('update-status', { state: 'downloading', version: '1.0.13', percent: 5, message: 'Descargando' });
    await page.waitForSelector('.update-banner');
    await page.click('[data-act="theme"]');
    await page.click('[data-act="user-menu"]');
    await page.click('[data-act="user-menu"]');
    assert.deepEqual(await open(), [true, false, true]);
    // another request keeps its own blocks
    await qv.reply({ review_detail: { value: detail({ diff: diffOf(7) }, { number: 6 }) } });
    await page.click('[data-act="view-reviews"]');
    await page.click('.result.pull[data-number="6"]');
    await page.waitForSelector('details.file:nth-of-type(7)');
    assert.deepEqual(await open(), [false, false, false, false, false, false, false]);
    await page.click('details.file:nth-of-type(2) summary');
    await remembered(page, 'f1.txt', true);
    await page.click('[data-act="theme"]');
    assert.deepEqual(await open(), [false, true, false, false, false, false, false]);
    // the first request, read again, is as the user left it
    await qv.reply({ review_detail: { value: detail() } });
    await page.click('[data-act="view-reviews"]');
    await page.click('.result.pull[data-number="5"]');
    await page.waitForSelector('details.file');
    assert.deepEqual(await open(), [true, false, true]);
  } finally {
    await qv.close();
  }
});

test('run rows are reached with the keyboard and open and close with Enter and Space', async () => {
  const qv = await openPage({
    replies: signedIn([project(ID, {})], { ...panelReplies([run(1), run(2)]), run_jobs: { value: [job(7)] } }),
    waitFor: card,
  });
  try {
    const page = qv.page;
    await page.click(`${card} [data-act="toggle-panel"]`);
    await page.waitForSelector(`${card} .run-row`);
    // Tab from the last action button reaches the first run row
    await page.focus(`${card} [data-act="run"]:last-of-type`);
    await page.keyboard.press('Tab');
    const focused = () => page.evaluate(() => {
      const el = document.activeElement;
      return [el.dataset.act, el.dataset.run, el.getAttribute('aria-expanded')];
    });
    assert.deepEqual(await focused(), ['run-detail', '1', 'false']);
    await page.keyboard.press('Enter');
    await page.waitForSelector(`${card} .job`);
    assert.equal(await page.locator(`${card} .run-row.open`).getAttribute('data-run'), '1');
    assert.deepEqual(await focused(), ['run-detail', '1', 'true']);
    await page.keyboard.press('Space');
    assert.equal(await page.locator(`${card} .run-detail`).count(), 0);
    assert.deepEqual(await focused(), ['run-detail', '1', 'false']);
    assert.equal(await page.evaluate(() => window.scrollY), 0);
  } finally {
    await qv.close();
  }
});
