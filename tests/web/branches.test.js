// "Versiones de trabajo": the list, switching, deleting with its question,
// and creating a new one from any text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, project, signedIn, usePage } from './support/page.js';
import { assertShownAsText, hostile } from './support/hostile.js';

usePage();

const ID = 'equipo/informes';
const card = `article.card[data-id="${ID}"]`;
const ok = { ok: true, message: 'Hecho.', conflicts: [] };
const branch = (name, unmerged = 0) => ({ name, local: true, remote: true, unmerged });
const BRANCHES = [branch('mejora-x', 2), branch('main'), branch('otra', 1), branch('vieja')];

async function openDialog(status, replies = {}) {
  const qv = await openPage({
    replies: signedIn([project(ID, status)], { list_branches: { value: BRANCHES }, ...replies }),
    waitFor: card,
  });
  await qv.page.click(`${card} [data-act="branches"]`);
  await qv.page.waitForSelector('#branch-list .branch-row');
  return qv;
}

const rows = (page) => page.locator('#branch-list .branch-row').evaluateAll((rs) => rs.map((r) => {
  const b = r.querySelector('[data-branch]');
  const del = r.querySelector('[data-delete]');
  return `${b.textContent}${b.disabled ? ' [off]' : ''}${del ? ` | ${del.textContent}:${del.dataset.delete}` : ''}`;
}));

test('the list puts the main version first and marks where the project is', async () => {
  const qv = await openDialog({ onDefault: false, branch: 'mejora-x', defaultBranch: '' }, { switch_branch: { defer: true } });
  try {
    const page = qv.page;
    assert.equal(await page.locator('.modal h2').textContent(), 'Versiones de trabajo');
    assert.deepEqual((await qv.calls('list_branches')).map((c) => c.args), [{ id: ID }]);
    // an empty defaultBranch counts as "main"
    assert.deepEqual(await rows(page), [
      'Principal (main)',
      'mejora-x Estás aquí · 2 cambios sin integrar [off]',
      'otra · 1 cambio sin integrar | Eliminar:otra',
      'vieja | Eliminar:vieja',
    ]);
    assert.equal(await page.locator('.warn-text').count(), 0);
    assert.equal(await page.evaluate(() => document.activeElement.name), 'name');
    await page.click('[data-branch="otra"]');
    assert.equal(await page.locator('.backdrop').count(), 0);
    assert.deepEqual((await qv.calls('switch_branch')).map((c) => c.args), [{ id: ID, name: 'otra' }]);
    assert.equal(await page.locator(`${card} .busy-label`).textContent(), 'Cambiando…');
    await qv.settle('switch_branch', { value: ok });
    await page.waitForSelector(`${card} .busy-label`, { state: 'detached' });
    assert.equal((await qv.toast()).text, 'Hecho.');
  } finally {
    await qv.close();
  }
});

test('with changes present switching is disabled and deleting stays possible', async () => {
  const qv = await openDialog({ light: 'amarillo', changes: 3, onDefault: false, branch: 'mejora-x' }, { delete_branch: { value: ok } });
  try {
    const page = qv.page;
    assert.equal(await page.locator('.warn-text').textContent(), 'Tienes cambios sin guardar: guárdalos antes de cambiar de versión de trabajo.');
    assert.deepEqual(await page.locator('[data-branch]').evaluateAll((bs) => bs.map((b) => b.disabled)), [true, true, true, true]);
    await page.click('[data-branch="otra"]', { force: true });
    assert.deepEqual(await qv.calls('switch_branch'), []);
    assert.equal(await page.isEnabled('[data-delete="vieja"]'), true);
    await page.click('[data-delete="vieja"]');
    assert.equal(await page.locator('.modal h2').textContent(), 'Eliminar versión de trabajo');
    assert.equal(await page.locator('.modal p').innerHTML(), 'Se borrará <b>vieja</b> de tu equipo y del servidor.');
    await page.click('.modal button.danger.solid:has-text("Eliminar")');
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'Hecho.');
    assert.deepEqual((await qv.calls('delete_branch')).map((c) => c.args), [{ id: ID, name: 'vieja' }]);
  } finally {
    await qv.close();
  }
});

test('deleting warns about unmerged changes; "Cancelar" reopens the list, Escape ends', async () => {
  const qv = await openDialog({});
  try {
    const page = qv.page;
    await page.click('[data-delete="mejora-x"]');
    assert.equal(await page.locator('.modal p').innerHTML(),
      'Se borrará <b>mejora-x</b> de tu equipo y del servidor.<br><br><b>Tiene 2 cambios que no están en la principal y se perderán.</b>');
    await page.click('.modal button:has-text("Cancelar")');
    await page.waitForSelector('#branch-list .branch-row');
    assert.equal(await page.locator('.modal h2').textContent(), 'Versiones de trabajo');
    await page.click('[data-delete="otra"]');
    assert.match(await page.locator('.modal p').innerHTML(), /<b>Tiene 1 cambio que no está en la principal y se perderá\.<\/b>$/);
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.backdrop').count(), 0);
    assert.deepEqual(await qv.calls('delete_branch'), []);
    assert.equal((await qv.calls('list_branches')).length, 2);
  } finally {
    await qv.close();
  }
});

test('a new work version takes the branch-name form of the text typed', async () => {
  const qv = await openDialog({}, { create_branch: { value: ok } });
  try {
    const page = qv.page;
    const field = '#new-branch input[name="name"]';
    await page.fill(field, 'mejora');
    assert.equal(await page.locator('#slug-preview').textContent(), '');
    await page.fill(field, '¿?');
    assert.equal(await page.locator('#slug-preview').textContent(), '');
    await page.press(field, 'Enter');
    assert.equal(await page.locator('#branch-error').textContent(), 'Indica un nombre.');
    assert.deepEqual(await qv.calls('create_branch'), []);
    await page.fill(field, 'Mejora de Informes');
    assert.equal(await page.locator('#slug-preview').textContent(), 'Se llamará: mejora-de-informes');
    await page.click('#new-branch button[type=submit]');
    assert.equal(await page.locator('.backdrop').count(), 0);
    assert.deepEqual((await qv.calls('create_branch')).map((c) => c.args), [{ id: ID, name: 'mejora-de-informes' }]);
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'Hecho.');
  } finally {
    await qv.close();
  }
});

test('a failed list shows its text; branch names from the server are shown as text', async () => {
  const qv = await openPage({
    replies: signedIn([project(ID, {})], { list_branches: { error: 'No se pudo leer la lista.' } }),
    waitFor: card,
  });
  try {
    const page = qv.page;
    await page.click(`${card} [data-act="branches"]`);
    await page.waitForSelector('#branch-list .error');
    assert.equal(await page.locator('#branch-list').textContent(), 'No se pudo leer la lista.');
    await page.keyboard.press('Escape');
    await qv.reply({ list_branches: { value: [branch('main'), branch(hostile('rama'), 1)] }, delete_branch: { value: ok } });
    await page.click(`${card} [data-act="branches"]`);
    await page.waitForSelector('#branch-list .branch-row');
    await assertShownAsText(page, '#branch-list', 'rama');
    await page.click('[data-delete]');
    await assertShownAsText(page, '.modal p', 'rama');
    await page.click('.modal button.danger.solid');
    await page.waitForFunction(() => window.__qv.calls.some((c) => c.name === 'delete_branch'));
    assert.equal((await qv.calls('delete_branch'))[0].args.name, hostile('rama'));
  } finally {
    await qv.close();
  }
});
