// Which theme is shown, how a choice is kept, how the page follows the system.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, project, signedIn, usePage } from './support/page.js';

usePage();

const theme = (qv) => qv.page.evaluate(() => document.documentElement.dataset.theme);
const themeButton = (qv) => qv.page.locator('.topbar [data-act="theme"]');

test('with no choice the page follows the system, also when it changes', async () => {
  const qv = await openPage({ replies: signedIn([]), colorScheme: 'dark', waitFor: '.page' });
  try {
    assert.equal(await theme(qv), 'dark');
    assert.equal(await themeButton(qv).getAttribute('title'), 'Tema claro');
    assert.equal(await qv.page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(13, 17, 23)');
    await qv.page.emulateMedia({ colorScheme: 'light' });
    await qv.page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
    assert.equal(await themeButton(qv).getAttribute('title'), 'Tema oscuro');
  } finally {
    await qv.close();
  }
});

test('the top bar button stores an explicit choice that outlasts system changes', async () => {
  const qv = await openPage({ replies: signedIn([]), colorScheme: 'dark', waitFor: '.page' });
  try {
    await themeButton(qv).click();
    assert.equal(await theme(qv), 'light');
    assert.equal(await qv.page.evaluate(() => localStorage.getItem('qv.theme')), 'light');
    await qv.page.emulateMedia({ colorScheme: 'light' });
    await qv.page.emulateMedia({ colorScheme: 'dark' });
    assert.equal(await theme(qv), 'light');
    await themeButton(qv).click();
    assert.equal(await theme(qv), 'dark');
    assert.equal(await qv.page.evaluate(() => localStorage.getItem('qv.theme')), 'dark');
  } finally {
    await qv.close();
  }
});

test('a stored choice wins over the system; an unknown one is kept and shows light', async () => {
  const cases = [['light', 'dark', 'light', false], ['sepia', 'dark', 'sepia', false], ['dark', 'light', 'dark', true], ['', 'dark', 'dark', true]];
  for (const [stored, system, shown, dark] of cases) {
    const qv = await openPage({ replies: signedIn([]), storage: { 'qv.theme': stored }, colorScheme: system, waitFor: '.page' });
    try {
      assert.equal(await theme(qv), shown, `stored ${stored}`);
      assert.equal(await qv.module('theme.js', 'isDark'), dark, `stored ${stored}`);
      const bg = await qv.page.evaluate(() => getComputedStyle(document.body).backgroundColor);
      assert.equal(bg, dark ? 'rgb(13, 17, 23)' : 'rgb(240, 242, 245)', `stored ${stored}`);
    } finally {
      await qv.close();
    }
  }
});

test('a narrow window hides the connection text and keeps card names at least 240 wide', async () => {
  const projects = [project('equipo/un-nombre-de-proyecto-bastante-largo', { light: 'amarillo' })];
  const qv = await openPage({ replies: signedIn(projects), viewport: { width: 720, height: 600 }, waitFor: 'article.card' });
  try {
    assert.equal(await qv.page.locator('.conn > span:last-child').isVisible(), false);
    const info = await qv.page.locator('article.card .info').boundingBox();
    const actions = await qv.page.locator('article.card .actions').boundingBox();
    assert.ok(info.width >= 240);
    assert.ok(actions.y > info.y + 10, 'the buttons moved to a second line');
    await qv.page.setViewportSize({ width: 1000, height: 600 });
    assert.equal(await qv.page.locator('.conn > span:last-child').isVisible(), true);
  } finally {
    await qv.close();
  }
});

test('the notice line shows only through its hidden attribute and stays above a dialog', async () => {
  const qv = await openPage({ replies: signedIn([]), waitFor: '.page' });
  try {
    await qv.page.click('.page-head [data-act="add"]');
    await qv.page.evaluate(async () => (await import('/state.js')).toast('Hola', 'ok'));
    const { z, display } = await qv.page.evaluate(() => {
      const t = getComputedStyle(document.getElementById('toast'));
      return { z: Number(t.zIndex), display: t.display };
    });
    const backdrop = await qv.page.evaluate(() => Number(getComputedStyle(document.querySelector('.backdrop')).zIndex));
    assert.ok(z > backdrop);
    assert.equal(display, 'block');
    await qv.page.evaluate(() => { document.getElementById('toast').hidden = true; });
    assert.equal(await qv.page.locator('#toast').isVisible(), false);
  } finally {
    await qv.close();
  }
});
