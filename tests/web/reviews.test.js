// The "Revisiones" tab and the reading of a request's diff.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, signedIn, usePage } from './support/page.js';
import { request } from './support/reviews.js';
import { assertShownAsText, hostile } from './support/hostile.js';

usePage();

const lines = (...l) => l.join('\n');

test('the two lists, the count on the tab, and a failed read', async () => {
  const lists = {
    pending: [request('equipo', 'informes', 5), request('otros', 'web', 9, { author: { login: 'eva', fullName: '' } })],
    mine: [request('equipo', 'manuales', 3, { updated: '' })],
  };
  const qv = await openPage({ replies: signedIn([], { list_review_requests: { defer: true } }), waitFor: '.page' });
  try {
    const page = qv.page;
    await page.click('[data-act="view-reviews"]');
    assert.equal(await page.locator('.tab.on').textContent(), 'Revisiones');
    assert.equal(await page.locator('h1').textContent(), 'Revisiones');
    assert.equal(await page.locator('.reviews').textContent(), ' Cargando…');
    assert.deepEqual((await qv.calls('list_review_requests')).map((c) => c.args), [{}]);
    await qv.settle('list_review_requests', { value: lists });
    await page.waitForSelector('.pulls');
    assert.deepEqual(await page.locator('.section-title').allTextContents(), ['Esperan tu aprobación', 'Tus solicitudes']);
    const items = await page.locator('.result.pull').evaluateAll((bs) => bs.map((b) => [b.dataset.act, b.dataset.owner, b.dataset.repo, b.dataset.number, b.textContent]));
    assert.deepEqual(items, [
      ['open-review', 'equipo', 'informes', '5', 'Solicitud 5informes · de Luis Pérez · 04/03, 09:30'],
      ['open-review', 'otros', 'web', '9', 'Solicitud 9web · de eva · 04/03, 09:30'],
      ['open-review', 'equipo', 'manuales', '3', 'Solicitud 3manuales · '],
    ]);
    assert.equal(await page.locator('.tab .count').textContent(), '2');
    // "Comprobar ahora" in this view reads the lists again; a failure keeps the count
    await qv.reply({ refresh_now: { value: [] } });
    await page.click('[data-act="refresh-all"]');
    await qv.settle('list_review_requests', { error: 'No se pudo buscar en el servidor.' });
    await page.waitForSelector('.reviews .error');
    assert.equal(await page.locator('.reviews').textContent(), 'No se pudo buscar en el servidor.');
    assert.equal(await page.locator('.tab .count').textContent(), '2');
    await page.click('[data-act="view-reviews"]');
    await qv.settle('list_review_requests', { value: { pending: [], mine: [] } });
    await page.waitForSelector('.section-title');
    assert.deepEqual(await page.locator('.reviews > p').allTextContents(), ['No tienes nada pendiente de revisar.', 'No tienes solicitudes abiertas.']);
    assert.equal(await page.locator('.tab .count').count(), 0);
  } finally {
    await qv.close();
  }
});

test('request titles and authors are shown as text', async () => {
  const lists = { pending: [request('equipo', 'informes', 5, { title: hostile('título'), author: { login: 'x', fullName: hostile('autor') } })], mine: [] };
  const qv = await openPage({ replies: signedIn([], { list_review_requests: { value: lists } }), waitFor: '.page' });
  try {
    await qv.page.click('[data-act="view-reviews"]');
    await qv.page.waitForSelector('.pulls');
    await assertShownAsText(qv.page, '.result.pull', 'título');
    await assertShownAsText(qv.page, '.result.pull', 'autor');
  } finally {
    await qv.close();
  }
});

// [what, diff text, files as "name|status|+add|-del|binary|kinds of lines"]
const DIFFS = [
  ['a change, with git\'s note on the last line feed', lines(
    'diff --git a/informe.md b/informe.md', 'index 1..2 100644', '--- a/informe.md', '+++ b/informe.md',
    '@@ -1,3 +1,3 @@', ' uno', '-dos', '+DOS', ' tres', '\\ No newline at end of file', '',
  ), ['informe.md||+1|-1|no|hunk ctx del add ctx']],
  ['a new file and a deleted one', lines(
    'diff --git a/nuevo.txt b/nuevo.txt', 'new file mode 100644', 'index 0000000..3', '--- /dev/null', '+++ b/nuevo.txt', '@@ -0,0 +1,2 @@', '+hola', '+adiós',
    'diff --git a/viejo.txt b/viejo.txt', 'deleted file mode 100644', '--- a/viejo.txt', '+++ /dev/null', '@@ -1 +0,0 @@', '-adiós',
  ), ['nuevo.txt|Nuevo|+2|-0|no|hunk add add', 'viejo.txt|Borrado|+0|-1|no|hunk del']],
  ['a rename without changes, and one with a change', lines(
    'diff --git a/docs/a.md b/docs/b.md', 'similarity index 100%', 'rename from docs/a.md', 'rename to docs/b.md',
    'diff --git a/c.md b/d.md', 'similarity index 90%', 'rename from c.md', 'rename to d.md', '--- a/c.md', '+++ b/d.md', '@@ -1 +1 @@', '-x', '+y',
  ), ['docs/b.md|Renombrado|+0|-0|no|', 'd.md|Renombrado|+1|-1|no|hunk del add']],
  ['binary files, both ways git writes them', lines(
    'diff --git a/foto.png b/foto.png', 'index 5..6 100644', 'Binary files a/foto.png and b/foto.png differ',
    'diff --git a/f.bin b/f.bin', 'new file mode 100644', 'index 0000000..abc', 'GIT binary patch', 'literal 10', 'Rcmb', '',
  ), ['foto.png||+0|-0|yes|', 'f.bin|Nuevo|+0|-0|yes|']],
  ['a mode change only', lines('diff --git a/run.sh b/run.sh', 'old mode 100644', 'new mode 100755'), ['run.sh||+0|-0|no|']],
  ['lines before the first file, a header without " b/", an empty context line', lines(
    'From abc', 'Subject: x', '+no cuenta', 'diff --git raro', '@@ -1,2 +1,2 @@', '', '--borrada', '++añadida',
  ), ['raro||+1|-1|no|hunk ctx del add']],
  ['nothing', '', []],
];

test('reading a diff: names, states, counts and the kinds of lines', async () => {
  const qv = await openPage({ replies: signedIn([]), waitFor: '.page' });
  try {
    for (const [what, text, want] of DIFFS) {
      const files = await qv.module('diff.js', 'parseDiff', text);
      const got = files.map((f) => `${f.name}|${f.status}|+${f.add}|-${f.del}|${f.binary ? 'yes' : 'no'}|${f.lines.map(([k]) => k).join(' ')}`);
      assert.deepEqual(got, want, what);
    }
    // stored lines keep their sign
    const [first] = await qv.module('diff.js', 'parseDiff', DIFFS[0][1]);
    assert.deepEqual(first.lines.map(([, t]) => t), ['@@ -1,3 +1,3 @@', ' uno', '-dos', '+DOS', ' tres']);
  } finally {
    await qv.close();
  }
});

test('a file block: its summary, the 1500-row cut, binary and content-less files', async () => {
  const qv = await openPage({ replies: signedIn([]), waitFor: '.page' });
  try {
    const block = (text, open = true) => qv.page.evaluate(async ([t, o]) => {
      const { fileBlock, parseDiff } = await import('/diff.js');
      const box = document.createElement('div');
      box.innerHTML = fileBlock(parseDiff(t)[0], o);
      const d = box.firstChild;
      return {
        open: d.open,
        summary: [...d.querySelector('summary').children].map((c) => `${c.className}:${c.textContent}`),
        rows: d.querySelectorAll('.ln').length,
        kinds: [...d.querySelectorAll('.ln')].slice(0, 3).map((l) => l.className),
        notes: [...d.querySelectorAll('p')].map((p) => p.textContent),
      };
    }, [text, open]);
    const big = ['diff --git a/largo.txt b/largo.txt', '@@ -0,0 +1,1599 @@', ...Array.from({ length: 1599 }, (_, i) => `+${i}`)].join('\n');
    const shown = await block(big);
    assert.equal(shown.rows, 1500);
    assert.deepEqual(shown.notes, ['… y 100 líneas más.']);
    assert.deepEqual(shown.summary, ['fname:largo.txt', 'adds:+1599', 'dels:−0']);
    assert.deepEqual(shown.kinds, ['ln hunk', 'ln add', 'ln add']);
    const exact = ['diff --git a/x b/x', '@@ -1 +1 @@', ...Array.from({ length: 1499 }, () => ' c')].join('\n');
    assert.deepEqual([(await block(exact)).rows, (await block(exact)).notes], [1500, []]);
    const binary = await block('diff --git a/f.png b/f.png\nnew file mode 100644\nBinary files /dev/null and b/f.png differ', false);
    assert.deepEqual(binary, { open: false, summary: ['fname:f.png', 'chip:Nuevo', 'adds:+0', 'dels:−0'], rows: 0, kinds: [], notes: ['Archivo binario: no se puede mostrar.'] });
    assert.deepEqual((await block('diff --git a/run.sh b/run.sh\nold mode 100644\nnew mode 100755')).notes, ['Sin cambios de contenido.']);
    // other people's lines and names stay text
    const marked = await qv.page.evaluate(async (t) => {
      const { fileBlock, parseDiff } = await import('/diff.js');
      const box = document.createElement('div');
      box.innerHTML = fileBlock(parseDiff(t)[0], true);
      return [box.querySelectorAll('.injected').length, box.querySelector('.fname').textContent, box.querySelector('.ln.add').textContent];
    }, `diff --git a/${hostile('n')} b/${hostile('n')}\n@@ -1 +1 @@\n+${hostile('línea')}`);
    assert.deepEqual(marked, [0, hostile('n'), `+${hostile('línea')}`]);
  } finally {
    await qv.close();
  }
});
