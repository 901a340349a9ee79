// One review request: what it shows, the verdicts, the decision, and which
// answer is shown when the user moves between requests quickly.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, signedIn, usePage } from './support/page.js';
import { DIFF, detail, diffOf, request, user, verdict } from './support/reviews.js';
import { assertShownAsText, hostile } from './support/hostile.js';

usePage();

const ok = (message) => ({ ok: true, message, conflicts: [] });
const open = (qv, owner, repo, number) => qv.page.evaluate(async ([o, r, n]) => {
  (await import('/hooks.js')).callHook('openReview', o, r, n);
}, [owner, repo, number]);
const title = (qv) => qv.page.locator('.detail-head h2').textContent();
const settled = (qv) => qv.page.evaluate(() => Promise.resolve());

test('the detail: head, reviewers, description, verdicts and the files', async () => {
  const data = detail({
    approvals: 1, required: 2,
    reviews: [
      verdict('eva', 'APPROVED', 'Todo bien.'),
      verdict('marta', 'REQUEST_CHANGES', 'Falta el anexo.'),
      verdict('luis', 'COMMENT'),
      verdict('pepe', 'PENDING', 'a medias'),
      verdict('rosa', 'DISMISSED', 'retirada'),
    ],
  }, { body: 'Reordena el índice.\n\nY corrige erratas.', requested: [user('ana', 'Ana María López'), user('eva')] });
  const lists = { pending: [request('equipo', 'informes', 5)], mine: [] };
  const qv = await openPage({ replies: signedIn([], { list_review_requests: { value: lists }, review_detail: { defer: true } }), waitFor: '.page' });
  try {
    const page = qv.page;
    await page.click('[data-act="view-reviews"]');
    await page.click('.result.pull');
    assert.equal(await page.locator('.detail > div').first().textContent(), '← Volver a revisiones');
    assert.equal(await page.locator('.detail > p').textContent(), ' Cargando solicitud…');
    assert.equal(await page.locator('.tab.on').getAttribute('data-act'), 'view-reviews');
    assert.deepEqual((await qv.calls('review_detail')).map((c) => c.args), [{ owner: 'equipo', repo: 'informes', number: 5 }]);
    await qv.settle('review_detail', { value: data });
    await page.waitForSelector('.detail-head');
    assert.equal(await title(qv), 'Reordenar el índice');
    assert.equal(await page.locator('.detail-head > .small').textContent(), 'informes · mejora-indice → main · de Luis Pérez · 04/03, 09:30');
    assert.equal(await page.locator('.detail-head .chips').textContent(), 'En revisión · 1/2 aprobaciones Revisores: Ana María López, eva');
    assert.equal(await page.locator('.description').textContent(), 'Reordena el índice.\n\nY corrige erratas.');
    const opinions = await page.locator('.opinions li').evaluateAll((lis) => lis.map((li) => li.textContent));
    assert.deepEqual(opinions, ['Aprobó eva 04/03, 11:15Todo bien.', 'Pidió cambios marta 04/03, 11:15Falta el anexo.', 'Comentó luis 04/03, 11:15']);
    assert.deepEqual(await page.locator('.opinions .chip').evaluateAll((cs) => cs.map((c) => c.className)), ['chip ok', 'chip danger', 'chip']);
    assert.equal(await page.locator('.decision label').textContent(), 'Comentario (obligatorio para pedir cambios)');
    assert.deepEqual(await page.locator('.decision button').allTextContents(), ['Pedir cambios', 'Aprobar']);
    assert.equal(await page.locator('.detail h3').textContent(), '3 archivos cambiados');
    assert.deepEqual(await page.locator('details.file').evaluateAll((ds) => ds.map((d) => d.open)), [true, true, true]);
    // back to the lists, read again
    await page.click('[data-act="view-reviews"]');
    await page.waitForSelector('.pulls');
    assert.equal((await qv.calls('list_review_requests')).length, 2);
  } finally {
    await qv.close();
  }
});

test('the state chip and what the user can decide', async () => {
  // [detail, pull, chip, decision]
  const cases = [
    [{}, { merged: true, state: 'closed' }, 'Integrada', null],
    [{}, { state: 'closed' }, 'Cerrada', null],
    [{ changesRequested: true, approvals: 1 }, {}, 'Piden cambios', 'Pedir cambiosAprobar'],
    [{ approvals: 1, required: 1 }, {}, 'Aprobada', 'Pedir cambiosAprobar'],
    [{ approvals: 2, required: 1 }, { mergeable: false }, 'En revisión · 2/1 aprobaciones', 'Pedir cambiosAprobar'],
    [{ approvals: 0, required: 0 }, {}, 'Aprobada', 'Pedir cambiosAprobar'],
    [{ approvals: 0, required: 0 }, { mergeable: false }, 'En revisión', 'Pedir cambiosAprobar'],
    [{ isAuthor: true, approvals: 1, required: 1 }, {}, 'Aprobada', 'Integrar en la principal'],
    [{ isAuthor: true, approvals: 1, required: 1, canMerge: false }, {}, 'Aprobada', 'Esperando a los revisores.'],
    [{ isAuthor: true, approvals: 0, required: 1 }, {}, 'En revisión · 0/1 aprobaciones', 'Esperando a los revisores.'],
  ];
  const qv = await openPage({ replies: signedIn([]), waitFor: '.page' });
  try {
    for (const [extra, pullExtra, chip, decision] of cases) {
      const shown = await qv.page.evaluate(async (data) => {
        const { state } = await import('/state.js');
        state.view = 'detail';
        state.detail = { loading: false, owner: 'equipo', repo: 'informes', number: 5, data, comment: '' };
        (await import('/render.js')).render();
        return [document.querySelector('.chips .chip').textContent, document.querySelector('.decision .right')?.textContent ?? null];
      }, detail(extra, pullExtra));
      assert.deepEqual(shown, [chip, decision], JSON.stringify([extra, pullExtra]));
    }
  } finally {
    await qv.close();
  }
});

test('seven files start closed, six open; a cut diff says so', async () => {
  const qv = await openPage({ replies: signedIn([], { review_detail: { value: detail({ diff: diffOf(7), diffTruncated: true }) } }), waitFor: '.page' });
  try {
    const page = qv.page;
    await open(qv, 'equipo', 'informes', 5);
    await page.waitForSelector('details.file');
    assert.deepEqual(await page.locator('details.file').evaluateAll((ds) => ds.map((d) => d.open)), Array(7).fill(false));
    assert.equal(await page.locator('.detail h3 + p').textContent(), 'Los cambios son muy grandes: se muestra solo una parte.');
    await qv.reply({ review_detail: { value: detail({ diff: diffOf(6) }) } });
    await open(qv, 'equipo', 'informes', 6);
    await page.waitForFunction(() => document.querySelectorAll('details.file').length === 6);
    assert.deepEqual(await page.locator('details.file').evaluateAll((ds) => ds.map((d) => d.open)), Array(6).fill(true));
    assert.equal(await page.locator('.detail h3 + p').count(), 0);
    await qv.reply({ review_detail: { value: detail({ diff: diffOf(1) }) } });
    await open(qv, 'equipo', 'informes', 7);
    await page.waitForFunction(() => document.querySelectorAll('details.file').length === 1);
    assert.equal(await page.locator('.detail h3').textContent(), '1 archivo cambiado');
  } finally {
    await qv.close();
  }
});

test('only the request opened last is shown, whatever order the answers come in', async () => {
  const of = (n, owner = 'equipo') => ({ value: detail({}, { number: n, title: `${owner} #${n}` }) });
  const qv = await openPage({ replies: signedIn([], { review_detail: { defer: true } }), waitFor: '.page' });
  try {
    const page = qv.page;
    // 5 then 6, answered 6 then 5
    await open(qv, 'equipo', 'informes', 5);
    await open(qv, 'equipo', 'informes', 6);
    await qv.settle('review_detail', of(6), true);
    await page.waitForSelector('.detail-head');
    await qv.settle('review_detail', of(5));
    await settled(qv);
    assert.equal(await title(qv), 'equipo #6');
    // 5 then 6, answered in order; then 5 fails after 6
    await open(qv, 'equipo', 'informes', 5);
    await open(qv, 'equipo', 'informes', 6);
    await qv.settle('review_detail', of(5));
    await settled(qv);
    assert.equal(await page.locator('.detail-head').count(), 0);
    await qv.settle('review_detail', of(6));
    await page.waitForSelector('.detail-head');
    await open(qv, 'equipo', 'informes', 5);
    await open(qv, 'equipo', 'informes', 6);
    await qv.settle('review_detail', of(6), true);
    await page.waitForSelector('.detail-head');
    await qv.settle('review_detail', { error: 'No existe la solicitud 5.' });
    await settled(qv);
    assert.equal(await title(qv), 'equipo #6');
    assert.equal(await page.locator('.detail .error').count(), 0);
    // two repositories of the same name under different owners
    await open(qv, 'equipo', 'informes', 5);
    await open(qv, 'otros', 'informes', 5);
    await qv.settle('review_detail', of(5, 'otros'), true);
    await page.waitForSelector('.detail-head');
    await qv.settle('review_detail', of(5, 'equipo'));
    await settled(qv);
    assert.equal(await title(qv), 'otros #5');
    assert.deepEqual((await qv.calls('review_detail')).slice(-2).map((c) => c.args),
      [{ owner: 'equipo', repo: 'informes', number: 5 }, { owner: 'otros', repo: 'informes', number: 5 }]);
    // the same request opened twice: the older, slower answer does not replace
    // the newer one nor the comment typed since
    await open(qv, 'otros', 'informes', 5);
    await open(qv, 'otros', 'informes', 5);
    await qv.settle('review_detail', of(5, 'nuevo'), true);
    await page.waitForSelector('#review-comment');
    await page.fill('#review-comment', 'Mira la página 3.');
    await qv.settle('review_detail', of(5, 'viejo'));
    await settled(qv);
    assert.equal(await title(qv), 'nuevo #5');
    assert.equal(await page.inputValue('#review-comment'), 'Mira la página 3.');
  } finally {
    await qv.close();
  }
});

test('approving, asking for changes, and a failed verdict', async () => {
  const qv = await openPage({
    replies: signedIn([], { review_detail: { value: detail() }, submit_review: { defer: true } }),
    waitFor: '.page',
  });
  try {
    const page = qv.page;
    await open(qv, 'equipo', 'informes', 5);
    await page.waitForSelector('#review-comment');
    // changes asked with blanks only: the notice, the cursor in the field, no call
    await page.fill('#review-comment', '   ');
    await page.click('[data-act="review-changes"]');
    assert.deepEqual(await qv.toast(), { text: 'Explica qué cambios hacen falta en el comentario.', kind: 'toast error', hidden: false });
    assert.equal(await page.evaluate(() => document.activeElement.id), 'review-comment');
    assert.deepEqual(await qv.calls('submit_review'), []);
    // the comment survives a repaint
    await page.fill('#review-comment', '  Falta el anexo.  ');
    await page.evaluate(async () => (await import('/render.js')).render());
    assert.equal(await page.inputValue('#review-comment'), '  Falta el anexo.  ');
    await page.click('[data-act="review-changes"]');
    assert.deepEqual(await page.locator('.decision button').evaluateAll((bs) => bs.map((b) => b.disabled)), [true, true]);
    assert.deepEqual((await qv.calls('submit_review'))[0].args,
      { owner: 'equipo', repo: 'informes', number: 5, approve: false, comment: 'Falta el anexo.' });
    const reads = (await qv.calls('review_detail')).length;
    await qv.settle('submit_review', { value: ok('Has pedido cambios.') });
    await page.waitForFunction((n) => window.__qv.calls.filter((c) => c.name === 'review_detail').length === n + 1, reads);
    assert.deepEqual(await qv.toast(), { text: 'Has pedido cambios.', kind: 'toast ok', hidden: false });
    await page.waitForFunction(() => document.getElementById('review-comment')?.value === '');
    // approving needs no comment; a failure leaves the detail usable
    await page.click('[data-act="review-approve"]');
    assert.deepEqual((await qv.calls('submit_review'))[1].args, { owner: 'equipo', repo: 'informes', number: 5, approve: true, comment: '' });
    await qv.settle('submit_review', { error: 'No tienes permiso para revisar.' });
    await page.waitForFunction(() => !document.querySelector('[data-act="review-approve"]').disabled);
    assert.deepEqual(await qv.toast(), { text: 'No tienes permiso para revisar.', kind: 'toast error', hidden: false });
    assert.equal((await qv.calls('review_detail')).length, reads + 1);
    // an unsuccessful outcome is an error notice, and the request is read again
    await page.click('[data-act="review-approve"]');
    await qv.settle('submit_review', { value: { ok: false, message: 'El servidor rechazó la aprobación.', conflicts: [] } });
    await page.waitForFunction((n) => window.__qv.calls.filter((c) => c.name === 'review_detail').length === n + 2, reads);
    assert.equal((await qv.toast()).kind, 'toast error');
  } finally {
    await qv.close();
  }
});

test('the author merges an approved request', async () => {
  const ready = detail({ isAuthor: true, approvals: 1, required: 1 });
  const qv = await openPage({
    replies: signedIn([], { review_detail: { value: ready }, merge_request: { value: ok('Integrada en la principal.') } }),
    waitFor: '.page',
  });
  try {
    const page = qv.page;
    await open(qv, 'equipo', 'informes', 5);
    await page.waitForSelector('[data-act="review-merge"]');
    assert.equal(await page.locator('#review-comment').count(), 0);
    await qv.reply({ review_detail: { value: detail({ isAuthor: true, approvals: 1, required: 1 }, { state: 'closed', merged: true }) } });
    await page.click('[data-act="review-merge"]');
    await page.waitForFunction(() => document.querySelector('.chips .chip')?.textContent === 'Integrada');
    assert.deepEqual((await qv.calls('merge_request')).map((c) => c.args), [{ owner: 'equipo', repo: 'informes', number: 5 }]);
    assert.deepEqual(await qv.toast(), { text: 'Integrada en la principal.', kind: 'toast ok', hidden: false });
    assert.equal(await page.locator('.decision').count(), 0);
  } finally {
    await qv.close();
  }
});

test('a failed read shows its text under the back link', async () => {
  const qv = await openPage({ replies: signedIn([], { review_detail: { error: 'La solicitud ya no existe.' } }), waitFor: '.page' });
  try {
    await open(qv, 'equipo', 'informes', 5);
    await qv.page.waitForSelector('.detail .error');
    assert.equal(await qv.page.locator('.detail .error').textContent(), 'La solicitud ya no existe.');
    assert.equal(await qv.page.locator('.detail [data-act="view-reviews"]').count(), 1);
  } finally {
    await qv.close();
  }
});

test('titles, descriptions, comments, names and diff lines are shown as text', async () => {
  const diff = `${DIFF}diff --git a/${hostile('archivo')} b/${hostile('archivo')}\n@@ -1 +1 @@\n-${hostile('quitada')}\n+${hostile('puesta')}\n ${hostile('igual')}\n`;
  const data = detail({ diff, reviews: [verdict('x', 'COMMENT', hostile('comentario'), { user: user('x', hostile('revisor')) })] }, {
    title: hostile('título'), body: hostile('descripción'), head: hostile('rama'), author: user('y', hostile('autor')),
    requested: [user('z', hostile('pedido'))],
  });
  const qv = await openPage({ replies: signedIn([], { review_detail: { value: data } }), waitFor: '.page' });
  try {
    const page = qv.page;
    await open(qv, hostile('dueño'), hostile('repo'), 5);
    await page.waitForSelector('.detail-head');
    await assertShownAsText(page, '.detail-head h2', 'título');
    for (const what of ['repo', 'rama', 'autor']) await assertShownAsText(page, '.detail-head > .small', what);
    await assertShownAsText(page, '.chips', 'pedido');
    await assertShownAsText(page, '.description', 'descripción');
    await assertShownAsText(page, '.opinions', 'comentario');
    await assertShownAsText(page, '.opinions', 'revisor');
    await assertShownAsText(page, 'details.file:last-of-type .fname', 'archivo');
    for (const what of ['quitada', 'puesta', 'igual']) await assertShownAsText(page, 'details.file:last-of-type .diff', what);
  } finally {
    await qv.close();
  }
});
