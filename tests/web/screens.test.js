// Pictures of the panel, the dialogs and the reviews views in both themes, at
// the window's size, kept for a person to look at (QUENVAR_SHOTS_DIR, by
// default build/tests/web/shots). Each picture is taken after checking that
// nothing runs off the side of the window or of its dialog.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { openPage, project, signedIn, usePage } from './support/page.js';
import { ACTIONS, job, panelReplies, run, step } from './support/actions.js';
import { detail, diffOf, request, user, verdict } from './support/reviews.js';

usePage();

const OUT = process.env.QUENVAR_SHOTS_DIR || resolve(fileURLToPath(new URL('../../build/tests/web/shots', import.meta.url)));
mkdirSync(OUT, { recursive: true });

const ID = 'equipo/informes';
const card = `article.card[data-id="${ID}"]`;
const WINDOW = { width: 940, height: 680 };

const LOG = Array.from({ length: 40 }, (_, i) => `[${String(i).padStart(2, '0')}] Paso ${i}: generando sección ${i} del informe…`).join('\n');
const JOBS = [
  job(31, { name: 'Preparar', steps: [step('Descargar el proyecto'), step('Instalar herramientas')] }),
  job(32, { name: 'Generar PDF', status: 'in_progress', conclusion: '', completed: '', steps: [step('Leer plantillas'), step('Componer páginas', { status: 'in_progress', conclusion: '', completed: '' }), step('Subir el resultado', { status: 'waiting', conclusion: '', started: '', completed: '' })] }),
];
const RUNS = [
  run(41, { status: 'in_progress', conclusion: '', version: '1.2.0' }),
  run(40, { workflow: 'limpiar.yml', conclusion: 'failure' }),
  run(39, { workflow: 'viejo.yml', title: 'Publicar en la web', version: 'main', conclusion: 'cancelled' }),
  run(38),
];
const PREVIEW = {
  kind: 'server', branch: 'main', defaultBranch: 'main',
  files: [
    { path: 'capitulos/introduccion.md', base: '', binary: false,
      mine: ['# Introducción', '', 'Este informe resume el trimestre.', 'Las ventas subieron un 4 %.', '', 'Fin.'].join('\n'),
      theirs: ['# Introducción', '', 'Este informe resume el tercer trimestre.', 'Las ventas subieron un 5 %.', '', 'Fin.'].join('\n') },
    { path: 'datos/tabla.xlsx', mine: '', theirs: '', base: '', binary: true },
    { path: 'anexo.md', mine: 'Anexo', theirs: null, base: 'Anexo', binary: false },
  ],
};
const REVIEW_DIFF = [
  'diff --git a/capitulos/indice.md b/capitulos/indice.md', '--- a/capitulos/indice.md', '+++ b/capitulos/indice.md',
  '@@ -1,5 +1,5 @@', ' # Índice', ' ', '-1. Introducción', '+1. Presentación', ' 2. Resultados', ' 3. Conclusiones',
  'diff --git a/img/portada.png b/img/portada.png', 'Binary files a/img/portada.png and b/img/portada.png differ',
  'diff --git a/notas.txt b/notas.txt', 'new file mode 100644', '@@ -0,0 +1,2 @@', '+Revisar cifras de marzo.', '+Añadir gráfico.',
  'diff --git a/run.sh b/run.sh', 'old mode 100644', 'new mode 100755', '',
].join('\n');

// Lays out without anything wider than its box, then takes the picture.
async function shoot(qv, name, box) {
  const page = qv.page;
  await page.evaluate(() => { document.getElementById('toast').hidden = true; });
  const widths = await page.evaluate((sel) => {
    const el = sel ? document.querySelector(sel) : document.documentElement;
    return [el.scrollWidth, el.clientWidth, document.documentElement.scrollWidth, window.innerWidth];
  }, box ?? null);
  assert.ok(widths[0] <= widths[1] + 1, `${name}: ${box ?? 'the page'} is ${widths[0]} px wide for ${widths[1]} px`);
  assert.ok(widths[2] <= widths[3], `${name}: the page runs ${widths[2] - widths[3]} px off the window`);
  await page.screenshot({ path: join(OUT, `${name}.png`), fullPage: !box });
}

const SCREENS = [
  ['panel', signedIn([project(ID, {})], panelReplies(RUNS, { run_jobs: { value: JOBS }, job_log: { value: { text: LOG, truncated: true } } })), async (qv) => {
    await qv.page.click(`${card} [data-act="toggle-panel"]`);
    await qv.page.click(`${card} .run-row[data-run="41"]`);
    await qv.page.waitForSelector(`${card} .job`);
    await qv.page.click(`${card} [data-act="job-log"][data-job="32"]`);
    await qv.page.waitForSelector(`${card} pre.log`);
  }],
  ['run-dialog', signedIn([project(ID, {})], panelReplies(RUNS)), async (qv) => {
    await qv.page.click(`${card} [data-act="toggle-panel"]`);
    await qv.page.click(`${card} [data-act="run"][data-file="informe.yml"]`);
  }, '.modal'],
  ['run-dialog-delicate', signedIn([project(ID, {})], panelReplies(RUNS)), async (qv) => {
    await qv.page.click(`${card} [data-act="toggle-panel"]`);
    await qv.page.click(`${card} [data-act="run"][data-file="limpiar.yml"]`);
    await qv.page.fill('[name="__confirm"]', 'informe');
    await qv.page.click('#run-form button[type=submit]');
  }, '.modal'],
  ['conflicts', signedIn([project(ID, { light: 'rojo', changes: 1, behind: 1 })], {
    conflict_preview: { value: PREVIEW },
    save_and_push: { value: { ok: false, message: 'Algunos archivos chocan.', conflicts: PREVIEW.files.map((f) => f.path) } },
  }), async (qv) => {
    await qv.page.click(`${card} [data-act="start-save"]`);
    await qv.page.click(`${card} [data-act="do-save"]`);
    await qv.page.click(`${card} [data-act="resolve-conflicts"]`);
    await qv.page.waitForSelector('.cfile');
    await qv.page.click('[data-all="mine"]');
  }, '.modal'],
  ['branches', signedIn([project(ID, { light: 'amarillo', changes: 2, onDefault: false, branch: 'mejora-indice' })], {
    list_branches: { value: [
      { name: 'mejora-indice', local: true, remote: true, unmerged: 3 }, { name: 'main', local: true, remote: true, unmerged: 0 },
      { name: 'portada-nueva', local: false, remote: true, unmerged: 1 }, { name: 'pruebas', local: true, remote: false, unmerged: 0 },
    ] },
  }), async (qv) => {
    await qv.page.click(`${card} [data-act="branches"]`);
    await qv.page.waitForSelector('.branch-row');
    await qv.page.fill('#new-branch input', 'Revisión de Marzo');
  }, '.modal'],
  ['branches-clean', signedIn([project(ID, { onDefault: false, branch: 'mejora-indice' })], {
    list_branches: { value: [
      { name: 'main', local: true, remote: true, unmerged: 0 }, { name: 'mejora-indice', local: true, remote: true, unmerged: 3 },
      { name: 'portada-nueva', local: false, remote: true, unmerged: 1 },
    ] },
  }), async (qv) => {
    await qv.page.click(`${card} [data-act="branches"]`);
    await qv.page.waitForSelector('.branch-row');
    await qv.page.click('#new-branch button[type=submit]');
  }, '.modal'],
  ['review-request', signedIn([project(ID, { onDefault: false, branch: 'mejora-indice', baseAhead: 3 })], {
    review_options: { value: { required: 2, reviewers: [user('luis', 'Luis Pérez'), user('marta'), user('eva', 'Eva Gil')] } },
  }), async (qv) => {
    await qv.page.click(`${card} [data-act="request-review"]`);
    await qv.page.waitForSelector('#req-form');
    await qv.page.check('input[value="luis"]');
  }, '.modal'],
  ['publish', signedIn([project(ID, { sinceVersion: 2 })], {
    version_proposal: { value: { latest: '1.2.0', patch: '1.2.1', minor: '1.3.0', major: '2.0.0' } }, ...panelReplies([]),
  }), async (qv) => {
    await qv.page.click(`${card} [data-act="toggle-panel"]`);
    await qv.page.click(`${card} [data-act="publish"]`);
    await qv.page.waitForSelector('#pub-form');
  }, '.modal'],
  ['reviews', signedIn([], {
    list_review_requests: { value: {
      pending: [request('equipo', 'informes', 5, { title: 'Reordenar el índice' }), request('equipo', 'web-publica', 12, { title: 'Nueva portada', author: user('eva', 'Eva Gil') })],
      mine: [request('equipo', 'manuales', 3, { title: 'Capítulo de seguridad' })],
    } },
  }), (qv) => qv.page.click('[data-act="view-reviews"]').then(() => qv.page.waitForSelector('.pulls'))],
  ['review-detail', signedIn([], {
    review_detail: { value: detail({
      approvals: 1, required: 2, diff: REVIEW_DIFF,
      reviews: [verdict('eva', 'APPROVED', 'Bien visto.'), verdict('marta', 'COMMENT', '¿Cambiamos también la portada?')],
    }, { body: 'Cambia el orden de los capítulos del índice.\nLa portada queda igual.', requested: [user('ana', 'Ana María López'), user('eva', 'Eva Gil')] }) },
  }), async (qv) => {
    await qv.page.evaluate(async () => (await import('/hooks.js')).callHook('openReview', 'equipo', 'informes', 5));
    await qv.page.waitForSelector('.detail-head');
  }],
  ['review-detail-author', signedIn([], {
    review_detail: { value: detail({ isAuthor: true, approvals: 2, required: 2, diff: diffOf(8) }, { title: 'Capítulo de seguridad', author: user('ana', 'Ana María López') }) },
  }), async (qv) => {
    await qv.page.evaluate(async () => (await import('/hooks.js')).callHook('openReview', 'equipo', 'manuales', 3));
    await qv.page.waitForSelector('.detail-head');
  }],
];

for (const theme of ['light', 'dark']) {
  test(`every screen of the panel, the dialogs and the reviews in the ${theme} theme`, async () => {
    for (const [name, replies, setUp, box] of SCREENS) {
      // a few minutes after the runs started, so running times read as they would
      const qv = await openPage({ replies, colorScheme: theme, viewport: WINDOW, at: new Date('2026-03-05T09:02:10Z') });
      try {
        await setUp(qv);
        await shoot(qv, `${name}-${theme}`, box);
      } finally {
        await qv.close();
      }
    }
  });
}
