// A sentence that add_project's reply gives with the new project (an earlier
// history kept aside) is shown on that project's card, and only there.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, project, signedIn, usePage } from './support/page.js';

usePage();

const repo = { fullName: 'equipo/informes', name: 'informes', owner: 'equipo', cloneUrl: 'https://git.example/equipo/informes.git', description: '' };

test('the notice of the added project is shown on its card', async () => {
  const notice = 'El historial que había de este proyecto estaba incompleto y se ha guardado aparte, por si tenía '
    + 'cambios sin subir: /home/ana/.local/share/historial/informes-0a1b2c3d.copia-antigua-2026-12-14';
  const other = project('equipo/presupuestos', {});
  const added = { ...project('equipo/informes', {}), notice };
  const qv = await openPage({
    replies: signedIn([other], { list_remote_repos: { value: [repo] }, add_project: { value: [other, added] } }),
    storage: { 'qv.folder': '/home/ana/proyectos' },
    waitFor: '.page',
  });
  try {
    const page = qv.page;
    await page.click('.page-head [data-act="add"]');
    await page.click('.result:has-text("informes")');
    await page.click('#do-add');
    await page.waitForSelector('article.card[data-id="equipo/informes"] .notice');
    assert.equal(await page.locator('article.card[data-id="equipo/informes"] .notice').textContent(), notice);
    assert.equal(await page.locator('article.card[data-id="equipo/presupuestos"] .notice').count(), 0);
  } finally {
    await qv.close();
  }
});
