// "Añadir proyecto": the search with its pause, stale answers, the folder and
// the download, and the question when the folder already holds files.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, project, signedIn, usePage } from './support/page.js';

usePage();

const repo = (name, description = '') => ({
  fullName: `equipo/${name}`, name, owner: 'equipo', cloneUrl: `https://git.example/equipo/${name}.git`, description,
});
const REPOS = [repo('informes', 'Informes trimestrales'), repo('presupuestos')];

test('the search waits 300 ms after the last key and shows only the latest answer', async () => {
  const qv = await openPage({
    replies: signedIn([], { list_remote_repos: { defer: true } }),
    clock: true,
    waitFor: '.page',
  });
  try {
    const page = qv.page;
    await qv.pauseClock();
    await page.click('.page-head [data-act="add"]');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'repo-search');
    // at once, with an empty text
    assert.deepEqual((await qv.calls('list_remote_repos')).map((c) => c.args), [{ query: '' }]);
    await page.keyboard.type('inf', { delay: 0 });
    await page.clock.runFor(299);
    assert.equal((await qv.calls('list_remote_repos')).length, 1);
    await page.clock.runFor(1);
    assert.deepEqual((await qv.calls('list_remote_repos')).map((c) => c.args.query), ['', 'inf']);
    // the earlier search answers while the later one runs: dropped
    await qv.settle('list_remote_repos', { value: [repo('viejo')] });
    await page.evaluate(() => Promise.resolve());
    assert.equal(await page.locator('#repo-results .spinner').count(), 1);
    // a third search answers before the second; the second's late answer is dropped
    await page.keyboard.type('o');
    await page.clock.runFor(300);
    await qv.settle('list_remote_repos', { value: [repo('informes')] }, true);
    await page.waitForSelector('.result');
    await qv.settle('list_remote_repos', { value: [repo('viejo')] });
    await page.evaluate(() => Promise.resolve());
    assert.deepEqual(await page.locator('.result b').allTextContents(), ['informes']);
    // blanks around the text are not searched
    await page.keyboard.type('  ');
    await page.clock.runFor(300);
    assert.equal((await qv.calls('list_remote_repos')).at(-1).args.query, 'info');
    await qv.settle('list_remote_repos', { error: 'El servidor no responde.' });
    await page.waitForSelector('#repo-results .error');
    assert.equal(await page.locator('#repo-results .error').textContent(), 'El servidor no responde.');
  } finally {
    await qv.close();
  }
});

test('a project already added is shown disabled; the stored folder enables "Descargar"', async () => {
  const added = [project('equipo/informes', {})];
  const after = [...added, project('equipo/presupuestos', null)];
  const qv = await openPage({
    replies: signedIn(added, { list_remote_repos: { value: REPOS }, add_project: { value: after } }),
    storage: { 'qv.folder': '/home/ana/proyectos' },
    waitFor: '.page',
  });
  try {
    const page = qv.page;
    await page.click('.page-head [data-act="add"]');
    await page.waitForSelector('.result');
    const taken = page.locator('.result:has-text("informes")');
    assert.equal(await taken.isDisabled(), true);
    assert.equal(await taken.locator('.chip').textContent(), 'Ya añadido');
    assert.equal(await page.locator('#folder-label').textContent(), '/home/ana/proyectos');
    assert.equal(await page.locator('#do-add').isDisabled(), true);
    await page.click('.result:has-text("presupuestos")');
    assert.equal(await page.locator('.result.selected b').textContent(), 'presupuestos');
    assert.equal(await page.locator('#folder-label').textContent(), '/home/ana/proyectos/presupuestos');
    await page.click('#do-add');
    await page.waitForSelector('article.card[data-id="equipo/presupuestos"]');
    assert.deepEqual((await qv.calls('add_project'))[0].args, {
      fullName: 'equipo/presupuestos', owner: 'equipo', repo: 'presupuestos',
      cloneUrl: 'https://git.example/equipo/presupuestos.git', parent: '/home/ana/proyectos', reuse: false,
    });
    assert.deepEqual(await qv.toast(), { text: '«presupuestos» descargado.', kind: 'toast ok', hidden: false });
    assert.equal(await page.locator('.backdrop').count(), 0);
  } finally {
    await qv.close();
  }
});

test('the chosen folder is kept for the next time; a failed download stays in the dialog', async () => {
  const qv = await openPage({
    replies: signedIn([], { list_remote_repos: { value: REPOS }, pick_folder: { value: '/srv/datos' }, add_project: { error: 'No se pudo descargar.' } }),
    storage: { 'qv.folder': null },
    waitFor: '.page',
  });
  try {
    const page = qv.page;
    await page.click('.page-head [data-act="add"]');
    await page.waitForSelector('.result');
    assert.equal(await page.locator('#folder-label').textContent(), 'Elige una carpeta');
    await page.click('.result:has-text("informes")');
    assert.equal(await page.locator('#do-add').isDisabled(), true);
    await page.click('#pick-folder');
    await page.waitForFunction(() => document.getElementById('folder-label').textContent === '/srv/datos/informes');
    await page.click('#do-add');
    await page.waitForFunction(() => document.getElementById('add-error').textContent !== '');
    assert.equal(await page.locator('#add-error').textContent(), 'No se pudo descargar.');
    assert.equal(await page.locator('#do-add').textContent(), 'Descargar');
    assert.equal(await page.locator('#do-add').isEnabled(), true);
    // a folder choice that fails or is cancelled changes nothing
    await qv.reply({ pick_folder: { value: null } });
    await page.click('#pick-folder');
    await page.keyboard.press('Escape');
    await page.click('.page-head [data-act="add"]');
    await page.waitForSelector('.result');
    assert.equal(await page.locator('#folder-label').textContent(), '/srv/datos');
    assert.equal(await page.evaluate(() => localStorage.getItem('qv.folder')), '/srv/datos');
  } finally {
    await qv.close();
  }
});

test('a folder that already holds files: the question, reuse, cancel and Escape', async () => {
  const inUse = 'CARPETA_CON_ARCHIVOS:/home/ana/proyectos/<informes>';
  const linked = [project('equipo/presupuestos', null)];
  const cases = [
    { answer: 'Reutilizar los archivos', calls: 2, toast: '«presupuestos» enlazado de nuevo con el servidor.' },
    { answer: 'Cancelar', calls: 1, toast: null },
    { answer: 'Escape', calls: 1, toast: null },
  ];
  for (const { answer, calls, toast } of cases) {
    const qv = await openPage({
      replies: signedIn([], { list_remote_repos: { value: REPOS }, add_project: { error: inUse } }),
      storage: { 'qv.folder': '/home/ana/proyectos' },
      waitFor: '.page',
    });
    try {
      const page = qv.page;
      await page.click('.page-head [data-act="add"]');
      await page.click('.result:has-text("presupuestos")');
      await page.click('#do-add');
      await page.waitForSelector('.modal h2:has-text("La carpeta ya tiene archivos")');
      assert.equal(await page.locator('.modal p').innerHTML(),
        '<b>/home/ana/proyectos/&lt;informes&gt;</b> ya existe y tiene archivos. Si es este proyecto, Quenvar puede volver a enlazarla '
        + 'con el servidor <b>sin tocar ningún archivo</b>. Lo que no coincida con el servidor aparecerá como cambios sin subir.');
      await qv.reply({ add_project: { value: linked } });
      if (answer === 'Escape') await page.keyboard.press('Escape');
      else await page.click(`.modal button:has-text("${answer}")`);
      if (toast) await page.waitForSelector('article.card');
      assert.equal(await page.locator('.backdrop').count(), 0, answer);
      const sent = await qv.calls('add_project');
      assert.equal(sent.length, calls, answer);
      if (calls === 2) assert.equal(sent[1].args.reuse, true);
      assert.equal((await qv.toast()).hidden ? null : (await qv.toast()).text, toast, answer);
      if (!toast) assert.equal(await page.locator('article.card').count(), 0, answer);
    } finally {
      await qv.close();
    }
  }
});
