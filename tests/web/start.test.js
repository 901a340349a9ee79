// The page's start: what it asks the program, in which order, and what it
// shows when a step fails.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, project, signedIn, usePage } from './support/page.js';

usePage();

test('without a session the start shows the sign-in view and reads no projects', async () => {
  const qv = await openPage({ replies: signedIn([], { get_session: { value: null } }), waitFor: '#login-form' });
  try {
    assert.deepEqual(await qv.names(), ['app_info', 'get_settings', 'get_session']);
    const handlers = await qv.page.evaluate(() => Object.keys(window.__qv.handlers));
    assert.deepEqual(handlers, ['projects-changed', 'update-status', 'runs-changed', 'reviews-changed']);
  } finally {
    await qv.close();
  }
});

test('a failed start step shows its text instead of an empty window', async () => {
  const cases = [
    { failing: 'get_session', calls: ['app_info', 'get_settings', 'get_session'] },
    { failing: 'list_projects', calls: ['app_info', 'get_settings', 'get_session', 'list_projects'] },
  ];
  for (const { failing, calls } of cases) {
    const text = `No se pudo leer la configuración (${failing}).`;
    const qv = await openPage({
      replies: signedIn([project('equipo/informes', {})], { [failing]: { error: text } }),
      waitFor: '#start-error',
    });
    try {
      assert.equal(await qv.page.locator('#start-error').textContent(), text, failing);
      assert.deepEqual(await qv.names(), calls, failing);
      // once the program answers, "Reintentar" opens the window as usual
      await qv.reply({ [failing]: failing === 'get_session' ? { value: { username: 'ana', fullName: 'Ana' } } : { value: [project('equipo/informes', {})] } });
      await qv.page.click('[data-act="retry-start"]');
      await qv.page.waitForSelector('article.card[data-id="equipo/informes"]');
      assert.equal(await qv.page.locator('#start-error').count(), 0);
    } finally {
      await qv.close();
    }
  }
});

test('a failed review count still opens the project list and says why the count is missing', async () => {
  const qv = await openPage({
    replies: signedIn([project('equipo/informes', {})], { pending_count: { error: 'El servidor no responde.' } }),
    waitFor: 'article.card',
  });
  try {
    assert.deepEqual(await qv.toast(), { text: 'El servidor no responde.', kind: 'toast error', hidden: false });
  } finally {
    await qv.close();
  }
});

test('without the program information the start goes on and skips the settings', async () => {
  const qv = await openPage({ replies: signedIn([], { app_info: { error: 'x' } }), waitFor: '.page' });
  try {
    assert.deepEqual(await qv.names(), ['app_info', 'get_session', 'list_projects', 'pending_count']);
    // no settings: the refresh button's tooltip has no hint and the mark none
    assert.equal(await qv.page.locator('[data-act="refresh-all"]').getAttribute('title'), 'Comprobar ahora. ');
    assert.equal(await qv.page.locator('.conn').getAttribute('title'), '');
  } finally {
    await qv.close();
  }
});

test('events wrapped as {event, payload} reach the page as their payload', async () => {
  const qv = await openPage({ replies: signedIn([]), wrapEvents: true, waitFor: '.page' });
  try {
    await qv.emit('projects-changed', [project('equipo/nuevo', {})]);
    await qv.page.waitForSelector('article.card[data-id="equipo/nuevo"]');
    await qv.emit('reviews-changed', 2);
    assert.equal(await qv.page.locator('.tab .count').textContent(), '2');
  } finally {
    await qv.close();
  }
});
