// "Cambios que chocan": the line comparison and its zones, the three views of
// a file, the choice per file and the resolution with its outcome.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, project, signedIn, usePage } from './support/page.js';
import { assertShownAsText, hostile } from './support/hostile.js';

usePage();

const ID = 'equipo/informes';
const card = `article.card[data-id="${ID}"]`;
const clash = { ok: false, message: 'Algunos archivos chocan.', conflicts: ['a.txt', 'b.txt'] };

// Opens the page with the card stopped on a conflict and the dialog open.
async function openDialog(preview, replies = {}) {
  const qv = await openPage({
    replies: signedIn([project(ID, { light: 'rojo', changes: 1, behind: 1 })], { conflict_preview: preview, ...replies }),
    waitFor: card,
  });
  await qv.page.evaluate(async ([id, outcome]) => {
    (await import('/state.js')).state.conflicts[id] = outcome;
    (await import('/render.js')).render();
  }, [ID, clash]);
  await qv.page.click(`${card} [data-act="resolve-conflicts"]`);
  return qv;
}

const file = (path, mine, theirs, extra = {}) => ({ path, mine, theirs, base: '', binary: false, ...extra });

test('the line comparison: ties, carriage returns, empty texts and its size limit', async () => {
  const qv = await openPage({ replies: signedIn([]), waitFor: '.page' });
  try {
    const rows = (a, b) => qv.module('conflicts.js', 'lineDiff', a, b);
    const cases = [
      ['a\nb\nc', 'a\nx\nc', 'same:a mine:b theirs:x same:c'],
      ['x', 'y', 'mine:x theirs:y'],
      ['a\r\nb', 'a\nb', 'mine:a\r theirs:a same:b'],
      ['', 'a', 'mine: theirs:a'],
      ['a\nb', 'a\nb\nc\nd', 'same:a same:b theirs:c theirs:d'],
      ['a\nb\nc', 'c', 'mine:a mine:b same:c'],
    ];
    for (const [a, b, want] of cases) {
      assert.equal((await rows(a, b)).map((r) => `${r.t}:${r.s}`).join(' '), want, JSON.stringify([a, b]));
    }
    // 2000 lines against 2000 are compared; 2001 against 2000 are not
    const sizes = await qv.page.evaluate(async () => {
      const { lineDiff } = await import('/conflicts.js');
      const text = (n, tag) => Array.from({ length: n }, (_, i) => `${tag}${i}`).join('\n');
      return [lineDiff(text(2000, 'a'), text(2000, 'b'))?.length ?? null, lineDiff(text(2001, 'a'), text(2000, 'b'))];
    });
    assert.deepEqual(sizes, [4000, null]);
  } finally {
    await qv.close();
  }
});

test('changed zones keep three rows of context and one gap line between zones', async () => {
  const qv = await openPage({ replies: signedIn([]), waitFor: '.page' });
  try {
    // twenty rows, the changed ones given by number (from 1)
    const zones = (changed) => qv.page.evaluate(async (marked) => {
      const { diffHunks } = await import('/conflicts.js');
      const rows = Array.from({ length: 20 }, (_, i) => ({ t: marked.includes(i + 1) ? 'mine' : 'same', s: String(i + 1) }));
      const box = document.createElement('div');
      box.innerHTML = diffHunks(rows);
      return [...box.children].map((el) => (el.classList.contains('gap') ? '⋯' : el.lastChild.textContent)).join(' ');
    }, changed);
    assert.equal(await zones([1, 9]), '1 2 3 4 ⋯ 6 7 8 9 10 11 12');
    assert.equal(await zones([1, 8]), '1 2 3 4 5 6 7 8 9 10 11');
    assert.equal(await zones([10]), '7 8 9 10 11 12 13');
    assert.equal(await zones([]), '');
    const marks = await qv.page.evaluate(async () => {
      const { diffHunks } = await import('/conflicts.js');
      const box = document.createElement('div');
      box.innerHTML = diffHunks([{ t: 'mine', s: '' }, { t: 'theirs', s: 'b' }, { t: 'same', s: 'c' }]);
      return [...box.children].map((el) => `${el.className}|${el.firstChild.textContent}|${el.lastChild.innerHTML}`);
    });
    assert.deepEqual(marks, ['cline mine|◀|&nbsp;', 'cline theirs|▶|b', 'cline same||c']);
  } finally {
    await qv.close();
  }
});

test('"Para todos", a choice per file, and the resolution under the card\'s busy mark', async () => {
  const preview = { kind: 'server', branch: 'main', defaultBranch: 'main', files: [file('a.txt', 'uno\ndos', 'uno\nDOS'), file('b.txt', 'x', 'y')] };
  const qv = await openDialog({ value: preview }, { resolve_conflicts: { defer: true } });
  try {
    const page = qv.page;
    await page.waitForSelector('.cfile');
    assert.equal(await page.locator('.resolve-modal > p').first().textContent(),
      'Tú y otra persona habéis cambiado lo mismo en estos archivos. Elige en cada uno con qué te quedas: se usará ese archivo entero.');
    assert.deepEqual(await page.locator('.cfile[data-n="0"] .cchoice label').allTextContents(), ['◀Quedarme con lo tuyo', '▶Quedarme con lo del servidor']);
    assert.equal(await page.locator('.cchoice input:checked').count(), 0);
    assert.equal(await page.isDisabled('#resolve-ok'), true);
    await page.click('[data-all="mine"]');
    assert.equal(await page.locator('.cchoice input[value="mine"]:checked').count(), 2);
    assert.equal(await page.isEnabled('#resolve-ok'), true);
    await page.check('.cfile[data-n="1"] input[value="theirs"]');
    assert.equal(await page.isEnabled('#resolve-ok'), true);
    await page.click('#resolve-ok');
    assert.equal(await page.locator('.backdrop').count(), 0);
    assert.deepEqual((await qv.calls('resolve_conflicts'))[0].args, { id: ID, choices: { 'a.txt': 'mine', 'b.txt': 'theirs' } });
    assert.equal(await page.locator(`${card} .busy-label`).textContent(), 'Juntando y subiendo…');
    await qv.settle('resolve_conflicts', { value: { ok: true, message: 'Cambios juntados y subidos.', conflicts: [] } });
    await page.waitForSelector(`${card} .conflict`, { state: 'detached' });
    assert.deepEqual(await qv.toast(), { text: 'Cambios juntados y subidos.', kind: 'toast ok', hidden: false });
  } finally {
    await qv.close();
  }
});

test('each way a file is shown: zones, deleted on either side, binary, too large', async () => {
  const big = Array.from({ length: 2001 }, (_, i) => `l${i}`).join('\n');
  const files = [
    file('cambiado.txt', 'a\nb', 'a\nc'),
    file('borrado-alli.txt', 'aquí', null),
    file('borrado-aqui.txt', null, 'allí'),
    file('foto.png', '', '', { binary: true }),
    file('enorme.txt', big, big.slice(0, -5)),
  ];
  const qv = await openDialog({ value: { kind: 'server', branch: 'main', defaultBranch: 'main', files } });
  try {
    const page = qv.page;
    await page.waitForSelector('.cfile');
    const views = await page.locator('.cfile').evaluateAll((blocks) => blocks.map((b) => b.children[1].outerHTML.replace(/<div class="cline[^]*$/, '…')));
    assert.equal(views[0], '<div class="cdiff">…');
    assert.equal(views[1], '<p class="note">Lo del servidor: el archivo se ha <b>borrado</b>. Lo tuyo: se ha modificado.</p>');
    assert.equal(views[2], '<p class="note">Lo tuyo: el archivo se ha <b>borrado</b>. Lo del servidor: se ha modificado.</p>');
    assert.equal(views[3], '<p class="small muted">Este archivo no se puede mostrar (no es texto o es muy grande). Elige con qué versión te quedas.</p>');
    assert.equal(views[4], '<p class="small muted">El archivo es demasiado grande para compararlo aquí. Elige con qué versión te quedas.</p>');
    // one of three files chosen (of five here): still disabled
    await page.check('.cfile[data-n="1"] input[value="theirs"]');
    assert.equal(await page.isDisabled('#resolve-ok'), true);
    // closing drops everything without asking the program
    await page.click('.modal-actions [data-close]');
    assert.deepEqual(await qv.calls('resolve_conflicts'), []);
    assert.equal(await page.locator(`${card} .conflict`).count(), 1);
  } finally {
    await qv.close();
  }
});

test('bringing the main version\'s news: the labels name the branch, lower-cased in the choices', async () => {
  const preview = { kind: 'base', branch: 'Mejora-X', defaultBranch: 'main', files: [file('a.txt', 'a', 'b')] };
  const qv = await openDialog({ value: preview });
  try {
    const page = qv.page;
    await page.waitForSelector('.cfile');
    assert.equal(await page.locator('.legend').textContent(), '◀ Lo de «Mejora-X» \u00a0 ▶ Lo de la versión principal');
    assert.deepEqual(await page.locator('.cchoice label').allTextContents(),
      ['◀Quedarme con lo de «mejora-x»', '▶Quedarme con lo de la versión principal']);
    assert.deepEqual(await page.locator('[data-all]').allTextContents(), ['Lo de «Mejora-X»', 'Lo de la versión principal']);
    assert.match(await page.locator('.resolve-modal > p').first().textContent(), /^La versión principal y «Mejora-X» han cambiado lo mismo/);
  } finally {
    await qv.close();
  }
});

test('when nothing clashes any more the dialog says so and the card loses its box', async () => {
  const text = 'Ahora mismo no hay nada que juntar: el proyecto ya no tiene cambios que choquen.';
  const qv = await openDialog({ error: text });
  try {
    const page = qv.page;
    await page.waitForSelector('.resolve-modal .error');
    assert.equal(await page.locator('.resolve-modal .error').textContent(), text);
    assert.equal(await page.locator(`${card} .conflict`).count(), 0);
    await page.click('.resolve-modal button:has-text("Cerrar")');
    assert.equal(await page.locator('.backdrop').count(), 0);
  } finally {
    await qv.close();
  }
});

test('file names and contents are shown as text', async () => {
  const preview = {
    kind: 'base', branch: hostile('rama'), defaultBranch: 'main',
    files: [file(hostile('ruta'), `uno\n${hostile('mío')}`, `uno\n${hostile('suyo')}`), file('b.txt', hostile('borrado'), null)],
  };
  const qv = await openDialog({ value: preview });
  try {
    const page = qv.page;
    await page.waitForSelector('.cfile');
    await assertShownAsText(page, '.cfile-head', 'ruta');
    await assertShownAsText(page, '.cline.mine', 'mío');
    await assertShownAsText(page, '.cline.theirs', 'suyo');
    await assertShownAsText(page, '.legend', 'rama');
    // the choices lower-case the label; the markup has no capitals to lose
    await assertShownAsText(page, '.cchoice', 'rama');
  } finally {
    await qv.close();
  }
});
