// What the card's and the top bar's buttons do, and how repaints from the
// program treat what the user is typing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, project, signedIn, usePage } from './support/page.js';

usePage();

const ID = 'equipo/informes';
const card = `article.card[data-id="${ID}"]`;
const amber = () => project(ID, { light: 'amarillo', changes: 2 });
const clash = { ok: false, message: 'Algunos archivos chocan.', conflicts: ['informe.docx', 'datos/tabla.xlsx'] };

test('uploading: the default message, a kept draft after a failure, the conflict box', async () => {
  const qv = await openPage({ replies: signedIn([amber()], { save_and_push: { error: 'No hay conexión.' } }), waitFor: card, clock: true });
  try {
    const page = qv.page;
    await qv.pauseClock();
    await page.click(`${card} [data-act="start-save"]`);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.draft), ID);
    const placeholder = await page.getAttribute(`${card} textarea`, 'placeholder');
    assert.match(placeholder, /^Cambios del 5\/3\/2026 a las \d\d:\d\d$/);
    // blanks only: the default message is sent
    await page.fill(`${card} textarea`, '   ');
    await page.click(`${card} [data-act="do-save"]`);
    await page.waitForSelector(`${card} [data-act="start-save"]`);
    const sent = (await qv.calls('save_and_push'))[0].args;
    assert.equal(sent.id, ID);
    assert.match(sent.message, /^Cambios del 5\/3\/2026 a las \d\d:\d\d$/);
    assert.deepEqual(await qv.toast(), { text: 'No hay conexión.', kind: 'toast error', hidden: false });
    // a failed upload keeps the typed text for the next try
    await page.click(`${card} [data-act="start-save"]`);
    await page.fill(`${card} textarea`, '  Corrijo el anexo  ');
    await page.click(`${card} [data-act="do-save"]`);
    await page.waitForSelector(`${card} [data-act="start-save"]`);
    assert.equal((await qv.calls('save_and_push'))[1].args.message, 'Corrijo el anexo');
    await page.click(`${card} [data-act="start-save"]`);
    assert.equal(await page.inputValue(`${card} textarea`), '  Corrijo el anexo  ');
    // an upload that stops on a conflict shows the box with the files
    await qv.reply({ save_and_push: { value: clash } });
    await page.click(`${card} [data-act="do-save"]`);
    await page.waitForSelector(`${card} .conflict`);
    assert.deepEqual(await page.locator(`${card} .conflict li`).allTextContents(), ['informe.docx', 'datos/tabla.xlsx']);
    assert.equal(await page.locator(`${card} .conflict b`).textContent(), 'Algunos archivos chocan.');
    assert.deepEqual(await qv.toast(), { text: 'Algunos archivos chocan.', kind: 'toast error', hidden: false });
    // a later successful download removes the box; the draft went with the
    // conflict only when the upload succeeded
    await qv.reply({ update_project: { value: { ok: true, message: 'Descargado.', conflicts: [] } } });
    await qv.emit('projects-changed', [project(ID, { light: 'azul', behind: 1 })]);
    await page.click(`${card} [data-act="update"]`);
    await page.waitForFunction((sel) => !document.querySelector(`${sel} .conflict`), card);
    assert.deepEqual(await qv.toast(), { text: 'Descargado.', kind: 'toast ok', hidden: false });
    // the error notice lasts 7000 ms, the other 4000 ms, each from its own start
    await qv.reply({ update_project: { error: 'Sin conexión.' } });
    await page.click(`${card} [data-act="update"]`);
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'Sin conexión.');
    await page.clock.runFor(6900);
    assert.equal((await qv.toast()).hidden, false);
    await page.clock.runFor(200);
    assert.equal((await qv.toast()).hidden, true);
  } finally {
    await qv.close();
  }
});

test('a successful upload forgets the typed text', async () => {
  const ok = { ok: true, message: 'Cambios subidos.', conflicts: [] };
  const qv = await openPage({ replies: signedIn([amber()], { save_and_push: { value: ok } }), waitFor: card });
  try {
    await qv.page.click(`${card} [data-act="start-save"]`);
    await qv.page.fill(`${card} textarea`, 'Primera entrega');
    await qv.page.click(`${card} [data-act="do-save"]`);
    await qv.page.waitForFunction(() => document.getElementById('toast').textContent === 'Cambios subidos.');
    await qv.page.click(`${card} [data-act="start-save"]`);
    assert.equal(await qv.page.inputValue(`${card} textarea`), '');
  } finally {
    await qv.close();
  }
});

test('two operations on one project keep the card busy until both have ended', async () => {
  const p = project(ID, { light: 'azul', behind: 2 });
  const qv = await openPage({ replies: signedIn([p], { update_project: { defer: true } }), waitFor: card });
  try {
    const label = qv.page.locator(`${card} .busy-label`);
    await qv.page.click(`${card} [data-act="update"]`);
    await label.waitFor();
    // the same download again, from the help dialog, while the first runs
    await qv.page.click(`${card} [data-act="help"]`);
    await qv.page.click('.help-item button:has-text("Descargar del servidor")');
    await qv.page.waitForFunction(() => window.__qv.pending.length === 2);
    await qv.settle('update_project', { value: { ok: true, message: 'Primera.', conflicts: [] } });
    await qv.page.waitForFunction(() => document.getElementById('toast').textContent === 'Primera.');
    assert.equal(await label.textContent(), 'Descargando del servidor…');
    await qv.settle('update_project', { error: 'Segunda falló.' });
    await qv.page.waitForSelector(`${card} [data-act="update"]`);
    assert.equal(await label.count(), 0);
    // withBusy itself: the newest label shows, each end clears only its own
    const labels = await qv.page.evaluate(async (id) => {
      const { withBusy } = await import('/busy.js');
      const { state } = await import('/state.js');
      const ends = [];
      const run = (text) => withBusy(id, text, () => new Promise((r) => ends.push(r)));
      const seen = [];
      const a = run('Uno…');
      const b = run('Dos…');
      seen.push(state.busy.get(id));
      ends[1]();
      await b;
      seen.push(state.busy.get(id));
      ends[0]();
      await a;
      seen.push(state.busy.has(id));
      return seen;
    }, ID);
    assert.deepEqual(labels, ['Dos…', 'Uno…', false]);
  } finally {
    await qv.close();
  }
});

test('failures of sign-out, removing a project and quitting are shown', async () => {
  const cases = [
    { command: 'logout', open: ['[data-act="user-menu"]', '.menu [data-act="logout"]'], ok: 'Cerrar sesión' },
    { command: 'remove_project', open: [`${card} [data-act="remove"]`], ok: 'Quitar' },
    { command: 'quit_app', open: ['[data-act="user-menu"]', '.menu [data-act="quit"]'], ok: 'Salir' },
  ];
  for (const { command, open, ok } of cases) {
    const text = `No se pudo (${command}).`;
    const qv = await openPage({ replies: signedIn([amber()], { [command]: { error: text } }), waitFor: card });
    try {
      for (const sel of open) await qv.page.click(sel);
      await qv.page.click(`.modal button:has-text("${ok}")`);
      await qv.page.waitForFunction((t) => document.getElementById('toast').textContent === t, text);
      assert.equal((await qv.toast()).kind, 'toast error', command);
      // nothing else changed: still signed in, the project still listed
      assert.equal(await qv.page.locator(card).count(), 1, command);
    } finally {
      await qv.close();
    }
  }
});

test('sign-out, removing and quitting when the program agrees', async () => {
  const qv = await openPage({
    replies: signedIn([amber(), project('equipo/otro', {})], {
      logout: { value: null }, remove_project: { value: [project('equipo/otro', {})] }, quit_app: { value: null },
    }),
    waitFor: card,
  });
  try {
    const page = qv.page;
    await page.click(`${card} [data-act="toggle-panel"]`);
    assert.equal(await page.locator(`${card} [data-act="toggle-panel"].active`).count(), 1);
    await page.click(`${card} [data-act="remove"]`);
    assert.equal(await page.locator('.modal p').innerHTML(), 'Se quitará <b>informes</b> de la lista. Los archivos de tu equipo no se borran.');
    assert.equal(await page.locator('.modal button.danger.solid').textContent(), 'Quitar');
    await page.click('.modal button:has-text("Quitar")');
    await page.waitForSelector(card, { state: 'detached' });
    // added again, its panel is closed
    await qv.emit('projects-changed', [amber(), project('equipo/otro', {})]);
    await page.waitForSelector(card);
    assert.equal(await page.locator(`${card} [data-act="toggle-panel"].active`).count(), 0);
    await page.click('[data-act="user-menu"]');
    await page.click('.menu [data-act="quit"]');
    await page.click('.modal button:has-text("Salir")');
    await page.waitForFunction(() => window.__qv.calls.some((c) => c.name === 'quit_app'));
    await page.click('[data-act="user-menu"]');
    await page.click('.menu [data-act="logout"]');
    await page.click('.modal button:has-text("Cerrar sesión")');
    await page.waitForSelector('#login-form');
  } finally {
    await qv.close();
  }
});

test('program repaints wait while the user types in the upload form', async () => {
  const qv = await openPage({ replies: signedIn([amber()]), waitFor: card });
  try {
    const page = qv.page;
    await page.click(`${card} [data-act="start-save"]`);
    await page.keyboard.type('Texto a medias');
    await qv.emit('projects-changed', [amber(), project('equipo/nuevo', {})]);
    await qv.emit('update-status', { state: 'downloading', version: '1.0.13', percent: 5, message: 'Descargando' });
    await qv.emit('reviews-changed', 4);
    assert.equal(await page.locator('article.card').count(), 1);
    assert.equal(await page.locator('.update-banner').count(), 0);
    assert.equal(await page.evaluate(() => document.activeElement.value), 'Texto a medias');
    // moving to a button of the view does not repaint yet
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.act), 'cancel-save');
    assert.equal(await page.locator('article.card').count(), 1);
    // leaving the view repaints once, keeping the text
    await page.evaluate(() => document.activeElement.blur());
    await page.waitForSelector('article.card[data-id="equipo/nuevo"]');
    assert.equal(await page.locator('.update-banner').count(), 1);
    assert.equal(await page.locator('.tab .count').textContent(), '4');
    assert.equal(await page.inputValue(`${card} textarea`), 'Texto a medias');
    // a repaint the page makes itself keeps the cursor where it was
    await page.click(`${card} textarea`);
    await page.keyboard.press('End');
    await page.evaluate(async () => (await import('/render.js')).render());
    await page.keyboard.type('!');
    assert.equal(await page.inputValue(`${card} textarea`), 'Texto a medias!');
  } finally {
    await qv.close();
  }
});

test('a program repaint waits while a button is held down, so its click lands', async () => {
  const qv = await openPage({ replies: signedIn([amber()]), waitFor: card });
  try {
    const page = qv.page;
    const box = await page.locator(`${card} [data-act="start-save"]`).boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await qv.emit('projects-changed', [amber(), project('equipo/nuevo', {})]);
    assert.equal(await page.locator('article.card').count(), 1);
    await page.mouse.up();
    // the click opened the upload form on the card it was pressed on
    await page.waitForSelector(`${card} textarea`);
    // and the repaint comes once the form's field lets go of the focus
    await page.evaluate(() => document.activeElement.blur());
    await page.waitForSelector('article.card[data-id="equipo/nuevo"]');
    assert.equal(await page.locator(`${card} textarea`).count(), 1);
  } finally {
    await qv.close();
  }
});

test('top bar: the review count, "Comprobar ahora", the menu and the icon inside a button', async () => {
  const fresh = [project(ID, {}), project('equipo/nuevo', {})];
  const qv = await openPage({ replies: signedIn([amber()], { refresh_now: { defer: true } }), waitFor: card });
  try {
    const page = qv.page;
    await qv.emit('reviews-changed', 0);
    assert.equal(await page.locator('.tab .count').count(), 0);
    await qv.emit('reviews-changed', 2);
    assert.equal(await page.locator('.tab .count').textContent(), '2');
    await page.click('[data-act="refresh-all"]');
    assert.equal(await page.locator('[data-act="refresh-all"]').isDisabled(), true);
    await qv.settle('refresh_now', { value: fresh });
    await page.waitForSelector('article.card[data-id="equipo/nuevo"]');
    assert.equal(await page.locator('[data-act="refresh-all"]').isEnabled(), true);
    await qv.reply({ refresh_now: { error: 'Sin conexión con el servidor.' } });
    await page.click('[data-act="refresh-all"]');
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'Sin conexión con el servidor.');
    // the account menu opens, and a press outside it closes it
    await page.click('[data-act="user-menu"]');
    assert.equal(await page.locator('.menu .who').textContent(), 'Ana María Lópezana');
    await page.mouse.click(400, 400);
    assert.equal(await page.locator('.menu').count(), 0);
    // a click on the icon inside a button is a click on the button
    await page.click('.page-head [data-act="add"] svg', { force: true });
    await page.waitForSelector('#repo-search');
    // a runs event for a project without an open panel reads nothing
    await qv.emit('runs-changed', ID);
    assert.ok(!(await qv.names()).includes('list_runs'));
  } finally {
    await qv.close();
  }
});
