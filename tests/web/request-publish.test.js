// "Solicitar revisión" with its gates and reviewers, and "Publicar nueva
// versión" with its proposals.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, project, signedIn, usePage } from './support/page.js';
import { panelReplies } from './support/actions.js';
import { assertShownAsText, hostile } from './support/hostile.js';

usePage();

const ID = 'equipo/informes';
const card = `article.card[data-id="${ID}"]`;
const ok = { ok: true, message: 'Hecho.', conflicts: [] };
const work = (extra = {}) => ({ onDefault: false, branch: 'mejora_del-indice', baseAhead: 2, ...extra });
const user = (login, fullName = '') => ({ login, fullName });

// Opens the review-request dialog for the project as it stands now, as the card's act does.
async function ask(qv) {
  await qv.page.evaluate(async (id) => {
    const { callHook } = await import('/hooks.js');
    const { projectById } = await import('/state.js');
    callHook('requestReviewDialog', projectById(id));
  }, ID);
}

test('the gates before a review can be asked for', async () => {
  const cases = [
    [null, 'La revisión se pide desde una versión de trabajo. Crea una en «Versiones de trabajo», haz tus cambios y súbelos.'],
    [{}, 'La revisión se pide desde una versión de trabajo. Crea una en «Versiones de trabajo», haz tus cambios y súbelos.'],
    [work({ light: 'amarillo' }), 'Primero sube tus cambios al servidor con «Subir al servidor». Después podrás solicitar la revisión.'],
    [work({ light: 'rojo' }), 'Primero sube tus cambios al servidor con «Subir al servidor». Después podrás solicitar la revisión.'],
    [work({ light: 'azul' }), 'Primero descarga las novedades con «Descargar del servidor».'],
    [work({ light: 'gris' }), 'No hay conexión con el servidor. Vuelve a intentarlo cuando la haya.'],
    [work({ baseAhead: 0 }), '«mejora_del-indice» aún no tiene cambios respecto a la versión principal, así que no hay nada que revisar. '
      + 'Haz cambios en la carpeta del proyecto y súbelos al servidor.'],
  ];
  const qv = await openPage({ replies: signedIn([]), waitFor: '.page' });
  try {
    for (const [status, text] of cases) {
      await qv.emit('projects-changed', [project(ID, status)]);
      await ask(qv);
      assert.equal(await qv.page.locator('.modal p').textContent(), text, JSON.stringify(status));
      assert.equal(await qv.page.locator('.modal button.primary').textContent(), 'Entendido');
      await qv.page.click('.modal button.primary');
      assert.equal(await qv.page.locator('.backdrop').count(), 0);
    }
    assert.deepEqual(await qv.calls('review_options'), []);
  } finally {
    await qv.close();
  }
});

test('two approvals required among three reviewers', async () => {
  const options = { required: 2, reviewers: [user('luis', 'Luis Pérez'), user('marta'), user('eva', 'Eva Gil')] };
  const qv = await openPage({ replies: signedIn([project(ID, work())], { review_options: { defer: true }, request_review: { defer: true } }), waitFor: card });
  try {
    const page = qv.page;
    await page.click(`${card} [data-act="request-review"]`);
    assert.equal(await page.locator('.modal .spinner').count(), 1);
    await qv.settle('review_options', { value: options });
    await page.waitForSelector('#req-form');
    assert.equal(await page.locator('#req-form > p.small').innerHTML(), 'Versión de trabajo <b>mejora_del-indice</b> → principal · 2 cambios');
    assert.equal(await page.inputValue('#req-form input[name="title"]'), 'Mejora del indice');
    assert.equal(await page.evaluate(() => document.activeElement.name), 'title');
    assert.equal(await page.locator('#req-form .label').textContent(), 'Revisores (este proyecto exige 2 aprobaciones)');
    assert.deepEqual(await page.locator('.checks label').allTextContents(), ['Luis Pérez luis', 'marta marta', 'Eva Gil eva']);
    const send = '#req-form button[type=submit]';
    assert.equal(await page.locator(send).textContent(), 'Enviar solicitud');
    assert.equal(await page.isDisabled(send), true);
    await page.check('input[value="eva"]');
    assert.equal(await page.isDisabled(send), true);
    await page.check('input[value="luis"]');
    assert.equal(await page.isEnabled(send), true);
    await page.uncheck('input[value="eva"]');
    assert.equal(await page.isDisabled(send), true);
    await page.check('input[value="eva"]');
    await page.fill('#req-form textarea', 'Reordena el índice.');
    await page.click(send);
    assert.equal(await page.locator('.backdrop').count(), 0);
    assert.deepEqual((await qv.calls('request_review'))[0].args,
      { id: ID, title: 'Mejora del indice', description: 'Reordena el índice.', reviewers: ['luis', 'eva'] });
    assert.equal(await page.locator(`${card} .busy-label`).textContent(), 'Enviando solicitud…');
    await qv.settle('request_review', { value: ok });
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'Hecho.');
  } finally {
    await qv.close();
  }
});

test('no review required: "Integrar en la principal" and the busy mark "Integrando…"', async () => {
  const qv = await openPage({
    replies: signedIn([project(ID, work({ baseAhead: 1 }))], { review_options: { value: { required: 0, reviewers: [user('luis')] } }, request_review: { defer: true } }),
    waitFor: card,
  });
  try {
    const page = qv.page;
    await page.click(`${card} [data-act="request-review"]`);
    await page.waitForSelector('#req-form');
    assert.equal(await page.locator('#req-form .note').textContent(),
      'Este proyecto no exige revisión: tus cambios se integrarán directamente en la versión principal.');
    assert.equal(await page.locator('.checks').count(), 0);
    assert.match(await page.locator('#req-form > p.small').textContent(), /· 1 cambio$/);
    await page.click('#req-form button:has-text("Integrar en la principal")');
    assert.equal(await page.locator(`${card} .busy-label`).textContent(), 'Integrando…');
    assert.deepEqual((await qv.calls('request_review'))[0].args.reviewers, []);
  } finally {
    await qv.close();
  }
});

test('approvals required but nobody to ask; a failed read shows its text', async () => {
  const qv = await openPage({
    replies: signedIn([project(ID, work())], { review_options: { value: { required: 1, reviewers: [] } } }),
    waitFor: card,
  });
  try {
    const page = qv.page;
    await page.click(`${card} [data-act="request-review"]`);
    await page.waitForSelector('#req-form');
    assert.equal(await page.locator('#req-form p.error').first().textContent(),
      'Este proyecto exige aprobación pero no hay nadie más con permiso para revisarlo. Contacta con soporte.');
    assert.equal(await page.isDisabled('#req-form button[type=submit]'), true);
    await page.press('#req-form input[name="title"]', 'Enter');
    assert.deepEqual(await qv.calls('request_review'), []);
    await page.keyboard.press('Escape');
    await qv.reply({ review_options: { error: 'No se pudo consultar la protección.' } });
    await page.click(`${card} [data-act="request-review"]`);
    await page.waitForSelector('.modal .error');
    assert.equal(await page.locator('.modal .error').textContent(), 'No se pudo consultar la protección.');
    await page.click('.modal button:has-text("Cerrar")');
    assert.equal(await page.locator('.backdrop').count(), 0);
  } finally {
    await qv.close();
  }
});

test('reviewer names and branch names are shown as text', async () => {
  const qv = await openPage({
    replies: signedIn([project(ID, work({ branch: hostile('rama') }))], { review_options: { value: { required: 1, reviewers: [user('x', hostile('persona'))] } } }),
    waitFor: card,
  });
  try {
    await qv.page.click(`${card} [data-act="request-review"]`);
    await qv.page.waitForSelector('#req-form');
    await assertShownAsText(qv.page, '.checks', 'persona');
    await assertShownAsText(qv.page, '#req-form > p.small', 'rama');
  } finally {
    await qv.close();
  }
});

test('publishing: the proposals, the notes, and the panel read again afterwards', async () => {
  const proposal = { latest: null, patch: '0.0.1', minor: '0.1.0', major: '1.0.0' };
  const qv = await openPage({
    replies: signedIn([project(ID, { version: '', sinceVersion: 0 })], panelReplies([], {
      version_proposal: { defer: true }, publish_version: { defer: true },
    })),
    waitFor: card,
  });
  try {
    const page = qv.page;
    await page.click(`${card} [data-act="toggle-panel"]`);
    await page.click(`${card} [data-act="publish"]`);
    assert.equal(await page.locator('.modal h2').textContent(), 'Publicar nueva versión');
    await qv.settle('version_proposal', { value: proposal });
    await page.waitForSelector('#pub-form');
    assert.equal(await page.locator('#pub-form > p.small').innerHTML(),
      'Versión actual: <b>ninguna</b>. Se publica el estado actual de la versión principal.');
    assert.deepEqual(await page.locator('#pub-form .choice').allTextContents(), [
      '0.0.1 · Corrección — arreglos pequeños',
      '0.1.0 · Mejora — funciones nuevas compatibles',
      '1.0.0 · Cambio importante — cambios que rompen lo anterior',
    ]);
    assert.equal(await page.inputValue('#pub-form input[name="kind"]:checked'), '0.0.1');
    await page.check('#pub-form input[value="0.1.0"]');
    await page.fill('#pub-form textarea', 'Primera versión con índice.');
    const panelReads = (await qv.calls('list_actions')).length;
    await page.click('#pub-form button[type=submit]');
    assert.equal(await page.locator('.backdrop').count(), 0);
    assert.deepEqual((await qv.calls('publish_version'))[0].args, { id: ID, version: '0.1.0', notes: 'Primera versión con índice.' });
    assert.equal(await page.locator(`${card} .busy-label`).textContent(), 'Publicando versión…');
    // refused or not, the open panel is read again
    await qv.settle('publish_version', { value: { ok: false, message: 'No se puede publicar ahora.', conflicts: [] } });
    await page.waitForFunction((n) => window.__qv.calls.filter((c) => c.name === 'list_actions').length === n + 1, panelReads);
    assert.deepEqual(await qv.toast(), { text: 'No se puede publicar ahora.', kind: 'toast error', hidden: false });
    // with a version already out, it is shown; a failed proposal shows its text
    await page.click(`${card} [data-act="publish"]`);
    await qv.settle('version_proposal', { value: { latest: '1.2.0', patch: '1.2.1', minor: '1.3.0', major: '2.0.0' } });
    await page.waitForSelector('#pub-form');
    assert.equal(await page.locator('#pub-form > p.small b').textContent(), '1.2.0');
    await page.click('#pub-form button:has-text("Cancelar")');
    await page.click(`${card} [data-act="publish"]`);
    await qv.settle('version_proposal', { error: 'No se pudieron leer las versiones.' });
    await page.waitForSelector('.modal .error');
    assert.equal(await page.locator('.modal .error').textContent(), 'No se pudieron leer las versiones.');
    assert.equal((await qv.calls('publish_version')).length, 1);
  } finally {
    await qv.close();
  }
});
