// The sign-in view.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { SESSION, openPage, project, signedIn, usePage } from './support/page.js';

usePage();

const signedOut = (replies = {}) => signedIn([project('equipo/informes', {})], { get_session: { value: null }, ...replies });
const submit = (qv) => qv.page.locator('#login-form button[type=submit]');

test('a refused password is shown under the fields and the form can be sent again', async () => {
  const qv = await openPage({ replies: signedOut({ login: { defer: true } }), waitFor: '#login-form' });
  try {
    await qv.page.fill('[name=username]', ' ana ');
    await qv.page.fill('[name=password]', ' secreta ');
    await qv.page.press('[name=password]', 'Enter');
    await qv.page.waitForSelector('#login-form button[type=submit]:disabled');
    assert.equal(await submit(qv).textContent(), 'Conectando…');
    // a second Enter while the program answers starts nothing
    await qv.page.press('[name=password]', 'Enter');
    assert.equal((await qv.calls('login')).length, 1);
    assert.deepEqual((await qv.calls('login'))[0].args, { username: ' ana ', password: ' secreta ' });
    await qv.settle('login', { error: 'Usuario o contraseña incorrectos.' });
    await qv.page.waitForSelector('#login-form button[type=submit]:enabled');
    assert.equal(await qv.page.locator('#login-error').textContent(), 'Usuario o contraseña incorrectos.');
    assert.equal(await submit(qv).textContent(), 'Conectar');
    assert.equal(await qv.page.inputValue('[name=username]'), ' ana ');
    assert.equal((await qv.toast()).hidden, true);
  } finally {
    await qv.close();
  }
});

test('empty fields send nothing; a good sign-in shows the project list', async () => {
  const qv = await openPage({ replies: signedOut({ login: { value: SESSION } }), waitFor: '#login-form' });
  try {
    await submit(qv).click();
    await qv.page.fill('[name=username]', 'ana');
    await submit(qv).click();
    assert.deepEqual(await qv.calls('login'), []);
    await qv.page.fill('[name=password]', 'secreta');
    await submit(qv).click();
    await qv.page.waitForSelector('article.card[data-id="equipo/informes"]');
    assert.deepEqual((await qv.names()).slice(-2), ['login', 'list_projects']);
  } finally {
    await qv.close();
  }
});

test('a failed project list after signing in is shown in the form; the next repaint shows the list', async () => {
  const qv = await openPage({
    replies: signedOut({ login: { value: SESSION }, list_projects: { error: 'No se pudo leer la lista.' } }),
    waitFor: '#login-form',
  });
  try {
    await qv.page.fill('[name=username]', 'ana');
    await qv.page.fill('[name=password]', 'secreta');
    await submit(qv).click();
    await qv.page.waitForFunction(() => document.getElementById('login-error').textContent !== '');
    assert.equal(await qv.page.locator('#login-error').textContent(), 'No se pudo leer la lista.');
    assert.equal(await submit(qv).isEnabled(), true);
    await qv.emit('projects-changed', [project('equipo/informes', {})]);
    await qv.page.waitForSelector('article.card');
  } finally {
    await qv.close();
  }
});

test('repaints the program causes keep what is typed in the sign-in form', async () => {
  const qv = await openPage({ replies: signedOut({ login: { defer: true } }), waitFor: '#login-form' });
  try {
    await qv.page.fill('[name=username]', 'ana.lopez');
    await qv.page.click('[name=password]');
    await qv.page.keyboard.type('secre');
    await qv.page.keyboard.press('ArrowLeft');
    // an update notice and a switch of the system to dark while typing
    await qv.emit('update-status', { state: 'downloading', version: '1.0.13', percent: 10, message: 'Descargando' });
    await qv.page.emulateMedia({ colorScheme: 'dark' });
    await qv.page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
    // and a direct repaint, as a theme change or a failed command would make
    await qv.page.evaluate(async () => (await import('/render.js')).render());
    assert.equal(await qv.page.inputValue('[name=username]'), 'ana.lopez');
    assert.equal(await qv.page.inputValue('[name=password]'), 'secre');
    const caret = await qv.page.evaluate(() => [document.activeElement.name, document.activeElement.selectionStart]);
    assert.deepEqual(caret, ['password', 4]);
    await qv.page.keyboard.type('ta');
    assert.equal(await qv.page.inputValue('[name=password]'), 'secrtae');
    // the repaint put off while typing comes when the focus leaves the view:
    // the logo follows the dark theme, the typed texts stay
    await qv.page.evaluate(() => document.activeElement.blur());
    await qv.page.waitForSelector('.login-foot img[src="brisolde-blanco.png"]');
    assert.equal(await qv.page.inputValue('[name=username]'), 'ana.lopez');
    // while a sign-in runs, a repaint keeps its button busy
    await submit(qv).click();
    await qv.page.waitForSelector('#login-form button[type=submit]:disabled');
    await qv.page.evaluate(async () => (await import('/render.js')).render());
    assert.equal(await submit(qv).textContent(), 'Conectando…');
    assert.equal(await submit(qv).isDisabled(), true);
    assert.equal(await qv.page.inputValue('[name=password]'), 'secrtae');
  } finally {
    await qv.close();
  }
});

test('the maker logo in the foot follows the theme', async () => {
  for (const [scheme, logo] of [['light', 'brisolde-negro.png'], ['dark', 'brisolde-blanco.png']]) {
    const qv = await openPage({ replies: signedOut(), colorScheme: scheme, waitFor: '#login-form' });
    try {
      assert.equal(await qv.page.locator('.login-foot img').getAttribute('src'), logo);
      assert.equal(await qv.page.locator('.login-foot img').getAttribute('alt'), 'Brisolde');
      assert.equal(await qv.page.locator('.login-foot .app-version').textContent(), 'v1.0.12');
    } finally {
      await qv.close();
    }
  }
});
