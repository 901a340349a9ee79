// The project list: each card's main action, chips, marks and the summary.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, project, review, signedIn, usePage } from './support/page.js';

usePage();

const work = (extra = {}) => ({ onDefault: false, branch: 'mejora-x', ...extra });

// [id, status, extra, what the card shows]
const CASES = [
  ['c/sin-estado', null, {}, { primary: 'spinner', ask: false, tile: 'Comprobando…', summary: 'Comprobando…', dot: 'l-gray', where: null }],
  ['c/amarillo-rama', work({ light: 'amarillo' }), {}, { primary: 'start-save:Subir al servidor', ask: true, dot: 'l-warn', where: 'mejora-x' }],
  ['c/rojo', { light: 'rojo' }, {}, { primary: 'start-save:Subir al servidor', ask: false, dot: 'l-danger', where: 'Principal' }],
  ['c/azul', { light: 'azul' }, {}, { primary: 'update:Descargar del servidor', ask: false, dot: 'l-info' }],
  ['c/gris', { light: 'gris', online: false }, {}, { primary: 'refresh-all:Reintentar', ask: false, dot: 'l-gray' }],
  ['c/aprobada-sin-permiso', work(), { review: review({ approvals: 1, required: 1, canMerge: false }) }, { primary: null, ask: false, chip: 'Aprobada' }],
  ['c/lista', work(), { review: review({ approvals: 2, required: 2 }) }, { primary: 'merge-review:Integrar', ask: false, chip: 'Aprobada' }],
  ['c/una-de-dos', work({ baseAhead: 1 }), { review: review({ approvals: 1, required: 2 }) }, { primary: null, ask: false, chip: 'En revisión · 1/2 aprobaciones' }],
  ['c/sin-aprobaciones', work(), { review: review({ mergeable: false }) }, { primary: null, ask: false, chip: 'En revisión' }],
  ['c/piden-cambios', work(), { review: review({ changesRequested: true }) }, { primary: null, ask: false, chip: 'Piden cambios' }],
  ['c/integrada', work(), { review: review({ state: 'merged' }) }, { primary: 'badge:Al día', ask: true, chip: 'Integrada' }],
  ['c/cerrada', work(), { review: review({ state: 'closed' }) }, { primary: 'badge:Al día', ask: true, chip: 'Solicitud cerrada' }],
  ['c/rama-vacia', work(), {}, { primary: 'badge:Al día', ask: true, chip: null }],
  ['c/rama-con-trabajo', work({ baseAhead: 2 }), {}, { primary: 'request-review:Solicitar revisión', ask: false }],
  ['c/principal', {}, {}, { primary: 'badge:Al día', ask: false, where: 'Principal' }],
  ['c/sin-principal', { defaultBranch: '' }, {}, { primary: 'badge:Al día', where: null }],
];

test('each card shows the one action its state calls for', async () => {
  const projects = CASES.map(([id, status, extra]) => project(id, status, extra));
  const qv = await openPage({ replies: signedIn(projects), waitFor: 'article.card' });
  try {
    for (const [id, , , want] of CASES) {
      const facts = await qv.page.locator(`article.card[data-id="${id}"]`).evaluate((card) => {
        const actions = card.querySelector('.actions');
        const first = actions.firstElementChild;
        let primary = null;
        if (first.matches('.spinner')) primary = 'spinner';
        else if (first.matches('.badge')) primary = `badge:${first.textContent}`;
        else if (first.dataset.act !== 'branches') primary = `${first.dataset.act}:${first.textContent}`;
        const asks = [...actions.querySelectorAll('[data-act="request-review"]')];
        return {
          primary,
          ask: asks.length === 1 && !asks[0].classList.contains('primary'),
          asks: asks.length,
          chip: card.querySelector('.summary .chip')?.textContent ?? null,
          where: card.querySelector('.where')?.textContent ?? null,
          tile: card.querySelector('.tile').title,
          dot: [...card.querySelector('.tile .dot').classList].find((c) => c.startsWith('l-')),
          summary: card.querySelector('.summary > span:not(.where)').textContent,
          order: [...actions.querySelectorAll('[data-act]')].map((b) => b.dataset.act).slice(-5),
        };
      });
      if ('primary' in want) assert.equal(facts.primary, want.primary, `${id} primary`);
      if ('ask' in want) assert.equal(facts.ask, want.ask, `${id} extra "Solicitar revisión"`);
      assert.ok(facts.asks <= 1, `${id} shows "Solicitar revisión" once at most`);
      if ('chip' in want) assert.equal(facts.chip, want.chip, `${id} chip`);
      if ('where' in want) assert.equal(facts.where, want.where, `${id} place`);
      if ('tile' in want) assert.equal(facts.tile, want.tile, `${id} tile`);
      if ('summary' in want) assert.equal(facts.summary, want.summary, `${id} summary`);
      if ('dot' in want) assert.equal(facts.dot, want.dot, `${id} dot`);
      assert.deepEqual(facts.order, ['branches', 'toggle-panel', 'help', 'open-folder', 'remove'], `${id} buttons`);
    }
    // the chip of an open request is a button that opens it; the others are plain
    assert.equal(await qv.page.locator('[data-id="c/una-de-dos"] .chip').getAttribute('data-act'), 'open-own-review');
    assert.equal(await qv.page.locator('[data-id="c/integrada"] .chip').getAttribute('data-act'), null);
  } finally {
    await qv.close();
  }
});

test('the notice of news on the main version counts them and hides while busy', async () => {
  const projects = [
    project('c/una', work({ baseBehind: 1 })),
    project('c/tres', work({ baseBehind: 3, light: 'azul' })),
  ];
  const qv = await openPage({ replies: signedIn(projects, { update_project: { defer: true } }), waitFor: 'article.card' });
  try {
    assert.equal(await qv.page.locator('[data-id="c/una"] .notice span').textContent(),
      'La versión principal tiene 1 novedad que no tienes en «mejora-x».');
    assert.equal(await qv.page.locator('[data-id="c/tres"] .notice span').textContent(),
      'La versión principal tiene 3 novedades que no tienes en «mejora-x».');
    await qv.page.click('[data-id="c/tres"] [data-act="update"]');
    await qv.page.waitForSelector('[data-id="c/tres"] .busy-label');
    assert.equal(await qv.page.locator('[data-id="c/tres"] .busy-label').textContent(), 'Descargando del servidor…');
    assert.equal(await qv.page.locator('[data-id="c/tres"] .notice').count(), 0);
    assert.equal(await qv.page.locator('[data-id="c/tres"] [data-act="help"]').isEnabled(), true);
    await qv.settle('update_project', { value: { ok: true, message: 'Descargado.', conflicts: [] } });
    await qv.page.waitForSelector('[data-id="c/tres"] .notice');
    assert.deepEqual(await qv.toast(), { text: 'Descargado.', kind: 'toast ok', hidden: false });
  } finally {
    await qv.close();
  }
});

test('the heading sums up how many projects need attention', async () => {
  const cases = [
    [[], 'Los proyectos que añadas aparecerán aquí.'],
    [[project('a/1', { light: 'rojo' }), project('a/2', null), project('a/3', {})], '3 proyectos · 1 necesita tu atención.'],
    [[project('a/1', { light: 'rojo' }), project('a/2', { light: 'azul' })], '2 proyectos · 2 necesitan tu atención.'],
    [[project('a/1', null), project('a/2', null), project('a/3', null)], '3 proyectos, todo al día.'],
    [[project('a/1', {})], '1 proyecto, todo al día.'],
  ];
  const qv = await openPage({ replies: signedIn([]), waitFor: '.page' });
  try {
    assert.equal(await qv.page.locator('.empty p').textContent(), 'Aún no tienes proyectos. Añade uno de tu servidor para empezar.');
    for (const [projects, line] of cases) {
      await qv.emit('projects-changed', projects);
      assert.equal(await qv.page.locator('.page-head p').textContent(), line);
    }
    assert.equal(await qv.page.locator('.page-foot').textContent(),
      'Se comprueba automáticamente cada 5 minutos. Pulsa «¿Qué puedo hacer?» en un proyecto para ver todo lo que puedes hacer con él.');
  } finally {
    await qv.close();
  }
});

test('the connection mark ignores projects still waiting for their status', async () => {
  const qv = await openPage({ replies: signedIn([project('a/1', null), project('a/2', {})]), waitFor: '.page' });
  try {
    assert.equal(await qv.page.locator('.conn').textContent(), 'Conectado');
    assert.equal(await qv.page.locator('.conn').getAttribute('title'), 'Se comprueba automáticamente cada 5 minutos.');
    await qv.emit('projects-changed', [project('a/1', null), project('a/2', { online: false, light: 'gris' })]);
    await qv.page.waitForSelector('.conn .live.off');
    assert.equal(await qv.page.locator('.conn').textContent(), 'Sin conexión');
  } finally {
    await qv.close();
  }
});

test('the update banner shows progress, then installing, then an error that can be closed', async () => {
  const qv = await openPage({ replies: signedIn([]), waitFor: '.page' });
  try {
    await qv.emit('update-status', { state: 'downloading', version: '1.0.13', percent: 40, message: 'Descargando la versión 1.0.13' });
    const banner = qv.page.locator('.update-banner');
    assert.equal(await banner.locator('b').textContent(), 'Descargando la versión 1.0.13 40 %');
    assert.match(await banner.textContent(), /Quenvar se cerrará y se volverá a abrir solo\.$/);
    assert.equal(await banner.locator('.bar > span').evaluate((s) => s.style.width), '40%');
    await qv.emit('update-status', { state: 'installing', version: '1.0.13', percent: null, message: 'Instalando' });
    assert.equal(await banner.locator('b').textContent(), 'Instalando');
    assert.equal(await banner.locator('.spinner').count(), 1);
    await qv.emit('update-status', { state: 'error', version: '1.0.13', percent: null, message: 'La firma no es válida.' });
    assert.equal(await qv.page.locator('.update-banner.error').textContent(), 'La firma no es válida.Cerrar');
    await qv.page.click('[data-act="dismiss-update"]');
    assert.equal(await banner.count(), 0);
  } finally {
    await qv.close();
  }
});
