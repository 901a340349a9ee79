// The page's shared helpers, run in the page itself.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, project, signedIn, usePage } from './support/page.js';

usePage();

test('text helpers give the forms the page shows', async () => {
  const qv = await openPage({ replies: { ...signedIn(), get_session: { value: null } } });
  try {
    const cases = [
      ['slugify', ['Mejora de ÍNDICE / fase 2.'], 'mejora-de-indice-/-fase-2'],
      ['slugify', ['--Ñandú--'], 'nandu'],
      ['slugify', ['¿?'], ''],
      ['humanize', ['mejora_del-indice'], 'Mejora del indice'],
      ['humanize', [''], ''],
      ['humanize', [undefined], ''],
      ['initials', ['ana'], 'A'],
      ['initials', ['Ana María López'], 'AM'],
      ['initials', [''], '?'],
      ['refreshLabel', [0], 'Solo cuando pulse «Comprobar ahora»'],
      ['refreshLabel', [1], 'Cada minuto'],
      ['refreshLabel', [5], 'Cada 5 minutos'],
      ['plural', [1, 'cambio', 'cambios'], '1 cambio'],
      ['plural', [3, 'novedad', 'novedades'], '3 novedades'],
      ['esc', ["O'Brien & <x> \"y\""], 'O&#39;Brien &amp; &lt;x&gt; &quot;y&quot;'],
      ['esc', [null], ''],
      ['esc', [undefined], ''],
      ['esc', [0], '0'],
      ['fmtDate', ['2025-11-16T09:32:00Z'], '16/11, 10:32'],
      ['fmtDate', ['no es una fecha'], ''],
      ['fmtDate', [''], ''],
      ['who', [{ login: 'ana', fullName: '' }], 'ana'],
      ['who', [{ login: 'ana', fullName: 'Ana López' }], 'Ana López'],
      ['who', [null], ''],
    ];
    for (const [fn, args, want] of cases) {
      assert.equal(await qv.module('format.js', fn, ...args), want, `${fn}(${JSON.stringify(args)})`);
    }
    const runs = [
      [{ conclusion: 'success' }, ['Correcto', 'ok']],
      [{ conclusion: 'FAILURE' }, ['Falló', 'danger']],
      [{ conclusion: '', status: 'failed' }, ['Falló', 'danger']],
      [{ conclusion: 'skipped' }, ['Cancelada', '']],
      [{ status: 'in_progress' }, ['En curso', 'info']],
      [{ status: 'waiting' }, ['En cola', '']],
      [{}, ['En cola', '']],
    ];
    for (const [run, want] of runs) assert.deepEqual(await qv.module('format.js', 'runLabel', run), want, JSON.stringify(run));
    const message = await qv.page.evaluate(async () => (await import('/format.js')).defaultMessage(new Date(2026, 2, 5, 9, 7)));
    assert.equal(message, 'Cambios del 5/3/2026 a las 09:07');
  } finally {
    await qv.close();
  }
});

test('texts from the server are shown as typed, never as markup', async () => {
  const evil = '<img src=x id=pwn>&\'"';
  const p = project('equipo/raro', { light: 'amarillo', summary: `Resumen ${evil}`, branch: `rama${evil}`, onDefault: false },
    { name: `Nombre ${evil}` });
  p.path = `/home/${evil}`;
  const qv = await openPage({ replies: signedIn([p]) });
  try {
    const card = qv.page.locator('article.card');
    assert.equal(await card.locator('.name').evaluate((el) => el.firstChild.textContent), `Nombre ${evil}`);
    assert.equal(await card.locator('.summary span').nth(1).textContent(), `Resumen ${evil}`);
    assert.equal(await card.locator('.where.branch').textContent(), `rama${evil}`);
    assert.equal(await card.locator('.summary').getAttribute('title'), `/home/${evil}`);
    assert.equal(await card.getAttribute('data-id'), 'equipo/raro');
    assert.equal(await qv.page.locator('#pwn').count(), 0);
    // the question that names the project escapes it too
    await card.locator('[data-act="remove"]').click();
    assert.equal(await qv.page.locator('.modal p b').textContent(), `Nombre ${evil}`);
    assert.equal(await qv.page.locator('#pwn').count(), 0);
    assert.deepEqual(qv.errors, []);
  } finally {
    await qv.close();
  }
});

test('the policy refuses inline script in markup the page writes', async () => {
  const qv = await openPage({ replies: { ...signedIn(), get_session: { value: null } } });
  try {
    const ran = await qv.page.evaluate(async () => {
      window.__ran = false;
      document.getElementById('modal-root').innerHTML = '<img src="data:," onerror="window.__ran = true">';
      await new Promise((r) => setTimeout(r, 100));
      return window.__ran;
    });
    assert.equal(ran, false);
  } finally {
    await qv.close();
  }
});
