// The settings dialog: interval, theme, About box, update check, console command.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { APP_INFO, SETTINGS, openPage, project, signedIn, usePage } from './support/page.js';

usePage();

const open = async (qv, section) => {
  await qv.page.click('.topbar [data-act="settings"]');
  await qv.page.waitForSelector('#settings-form');
  if (section) {
    await qv.page.click(`.rail [data-section="${section}"]`);
    await qv.page.waitForSelector(`.rail [data-section="${section}"].on`);
  }
};

test('the interval: chosen from the program list, saved as a number, shown in the hints', async () => {
  const qv = await openPage({
    replies: signedIn([project('a/b', {})], {
      get_settings: { value: { ...SETTINGS, refreshMinutes: 2 } },
      set_settings: { value: { ...SETTINGS, refreshMinutes: 0 } },
    }),
    waitFor: '.page',
  });
  try {
    const page = qv.page;
    await open(qv);
    assert.deepEqual(await page.locator('select[name=refresh] option').allTextContents(), [
      'Solo cuando pulse «Comprobar ahora»', 'Cada minuto', 'Cada 2 minutos', 'Cada 5 minutos', 'Cada 10 minutos',
      'Cada 15 minutos', 'Cada 30 minutos']);
    assert.equal(await page.inputValue('select[name=refresh]'), '2');
    // a change that is not saved is dropped when the section changes
    await page.selectOption('select[name=refresh]', '30');
    await page.click('.rail [data-section="acerca"]');
    await page.click('.rail [data-section="general"]');
    await page.waitForSelector('.rail [data-section="general"].on');
    assert.equal(await page.inputValue('select[name=refresh]'), '2');
    assert.equal((await qv.calls('get_settings')).length, 4);
    await page.selectOption('select[name=refresh]', '0');
    await page.click('#settings-form button[type=submit]');
    await page.waitForSelector('#settings-form', { state: 'detached' });
    assert.deepEqual((await qv.calls('set_settings'))[0].args, { refreshMinutes: 0 });
    assert.deepEqual(await qv.toast(), { text: 'Ajustes guardados.', kind: 'toast ok', hidden: false });
    assert.match(await page.locator('.page-foot').textContent(), /^La comprobación automática está desactivada\. /);
  } finally {
    await qv.close();
  }
});

test('a refused interval stays in the dialog; a failed read opens nothing', async () => {
  const qv = await openPage({ replies: signedIn([], { set_settings: { error: 'Intervalo no válido.' } }), waitFor: '.page' });
  try {
    await open(qv);
    await qv.page.click('#settings-form button[type=submit]');
    await qv.page.waitForFunction(() => document.getElementById('settings-error').textContent !== '');
    assert.equal(await qv.page.locator('#settings-error').textContent(), 'Intervalo no válido.');
    assert.equal(await qv.page.locator('#settings-form button[type=submit]').isEnabled(), true);
    await qv.page.keyboard.press('Escape');
    await qv.reply({ get_settings: { error: 'No se pudo leer la configuración.' } });
    await qv.page.click('.topbar [data-act="settings"]');
    await qv.page.waitForFunction(() => document.getElementById('toast').textContent === 'No se pudo leer la configuración.');
    assert.equal(await qv.page.locator('#settings-form').count(), 0);
  } finally {
    await qv.close();
  }
});

test('the console command row on Linux, and none where the program says windows', async () => {
  const qv = await openPage({
    replies: signedIn([], { install_cli: { error: 'No se pudo crear el enlace.' } }),
    waitFor: '.page',
  });
  try {
    await open(qv);
    const button = qv.page.locator('#install-cli');
    assert.equal(await button.textContent(), 'Instalar la orden «quenvar»');
    await button.click();
    await qv.page.waitForFunction(() => document.getElementById('install-cli-result').textContent === 'No se pudo crear el enlace.');
    assert.equal(await button.isEnabled(), true);
    await qv.reply({ install_cli: { value: 'Orden «quenvar» instalada en /home/ana/.local/bin.' } });
    await button.click();
    await qv.page.waitForFunction(() => document.getElementById('install-cli-result').textContent.startsWith('Orden'));
    assert.equal(await button.isDisabled(), true);
  } finally {
    await qv.close();
  }
  const win = await openPage({ replies: signedIn([], { app_info: { value: { ...APP_INFO, os: 'windows' } } }), waitFor: '.page' });
  try {
    await open(win);
    assert.equal(await win.page.locator('#install-cli').count(), 0);
  } finally {
    await win.close();
  }
});

test('the theme choice applies at once and "Como el sistema" follows the system again', async () => {
  const qv = await openPage({ replies: signedIn([]), waitFor: '.page' });
  try {
    const page = qv.page;
    const theme = () => page.evaluate(() => document.documentElement.dataset.theme);
    await open(qv, 'apariencia');
    assert.deepEqual(await page.locator('#theme-seg button').allTextContents(), ['Claro', 'Oscuro', 'Como el sistema']);
    assert.equal(await page.locator('#theme-seg button.on').textContent(), 'Como el sistema');
    await page.click('[data-theme-pick="dark"]');
    await page.waitForSelector('[data-theme-pick="dark"].on');
    assert.equal(await theme(), 'dark');
    assert.equal(await page.evaluate(() => localStorage.getItem('qv.theme')), 'dark');
    assert.equal(await page.locator('.topbar [data-act="theme"]').getAttribute('title'), 'Tema claro');
    await page.click('[data-theme-pick=""]');
    await page.waitForSelector('[data-theme-pick=""].on');
    assert.equal(await page.evaluate(() => localStorage.getItem('qv.theme')), null);
    assert.equal(await theme(), 'light');
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
    await page.waitForSelector('.topbar [data-act="theme"][title="Tema claro"]');
  } finally {
    await qv.close();
  }
});

test('the About box: version, build, update check and the maker logo of the theme', async () => {
  const qv = await openPage({
    replies: signedIn([], { update_check: { value: { current: '1.0.12', available: null, notes: '' } }, update_install: { defer: true } }),
    colorScheme: 'dark',
    waitFor: '.page',
  });
  try {
    const page = qv.page;
    await open(qv, 'acerca');
    assert.equal(await page.locator('.about .ver').textContent(), 'Quenvar 1.0.12');
    // no build time: no "Compilación del", the commit still shown
    assert.equal(await page.locator('.about .ver + p').textContent(), 'abc1234');
    assert.equal(await page.locator('.about img.brisolde').getAttribute('src'), 'brisolde-blanco.png');
    assert.match(await page.locator('.about').textContent(), /git \(GNU GPL versión 2\)/);
    // the credits name what the programs link, and nothing they no longer do
    assert.match(await page.locator('.about').textContent(), /libsodium \(licencia ISC\) e ICU \(licencia Unicode\)/);
    assert.doesNotMatch(await page.locator('.about').textContent(), /Asio|Boost/);
    await page.click('#update-check');
    await page.waitForFunction(() => document.getElementById('update-result').textContent.startsWith('Tienes'));
    assert.equal(await page.locator('#update-result').textContent(), 'Tienes la última versión (1.0.12).');
    assert.equal(await page.locator('#update-check').isEnabled(), true);
    await qv.reply({ update_check: { value: { current: '1.0.12', available: '1.0.13', notes: '' } } });
    await page.click('#update-check');
    await page.waitForSelector('#update-now');
    assert.equal(await page.locator('#update-result').innerHTML(), 'Hay una versión nueva: <b>1.0.13</b>.');
    await page.click('#update-now');
    assert.equal(await page.locator('#settings-form').count(), 0);
    assert.equal((await qv.calls('update_install')).length, 1);
    await qv.settle('update_install', { error: 'No se pudo descargar la actualización.' });
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'No se pudo descargar la actualización.');
  } finally {
    await qv.close();
  }
});

test('the About box with a build time shows it in full', async () => {
  const built = Math.floor(new Date('2026-03-05T09:07:03Z').getTime() / 1000);
  const qv = await openPage({ replies: signedIn([], { app_info: { value: { ...APP_INFO, built } } }), waitFor: '.page' });
  try {
    await open(qv, 'acerca');
    assert.equal(await qv.page.locator('.about .ver + p').textContent(), 'Compilación del 5/3/2026, 10:07:03 · abc1234');
    await qv.reply({ update_check: { error: 'No se pudo consultar.' } });
    await qv.page.click('#update-check');
    await qv.page.waitForFunction(() => document.getElementById('update-result').textContent === 'No se pudo consultar.');
    assert.equal(await qv.page.locator('#update-check').isEnabled(), true);
  } finally {
    await qv.close();
  }
});
