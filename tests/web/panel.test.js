// The project panel: the latest version, the actions and when they can be
// launched, the latest runs, and the launch dialog.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, project, signedIn, usePage } from './support/page.js';
import { ACTIONS, VERSIONS, input, panelReplies, run } from './support/actions.js';
import { assertShownAsText, hostile } from './support/hostile.js';

usePage();

const ID = 'equipo/informes';
const card = `article.card[data-id="${ID}"]`;

async function openPanel(status = {}, replies = {}, opts = {}) {
  const qv = await openPage({ replies: signedIn([project(ID, status, opts.extra)], panelReplies(opts.runs, replies)), waitFor: card, ...opts.page });
  await qv.page.click(`${card} [data-act="toggle-panel"]`);
  return qv;
}

test('at a published version the actions can be launched; ten runs show six', async () => {
  const runs = [
    run(11, { workflow: 'informe.yml', title: 'Título del servidor', version: 'main', conclusion: 'failure' }),
    run(12, { workflow: 'otro.yml', title: 'Título propio', conclusion: '', status: 'in_progress' }),
    run(13, { workflow: 'suelto.yml', title: '', conclusion: '', status: 'waiting' }),
    ...Array.from({ length: 7 }, (_, i) => run(20 + i, { conclusion: 'cancelled' })),
  ];
  const qv = await openPanel({}, { list_actions: { defer: true } }, { runs });
  try {
    const page = qv.page;
    assert.equal(await page.locator(`${card} .panel`).textContent(), ' Cargando acciones…');
    assert.deepEqual(new Set((await qv.calls()).slice(-2).map((c) => `${c.name} ${c.args.id}`)),
      new Set([`list_actions ${ID}`, `list_versions ${ID}`]));
    await qv.settle('list_actions', { value: ACTIONS });
    await page.waitForSelector(`${card} .run-row`);
    assert.equal(await page.locator(`${card} .panel-head`).textContent(), 'Versión más reciente: 1.2.0Publicar nueva versión');
    assert.equal(await page.locator(`${card} .panel-head [data-act="publish"]`).count(), 1);
    const buttons = await page.locator(`${card} [data-act="run"]`).evaluateAll((bs) => bs.map((b) => [b.textContent, b.dataset.file, b.title, b.className, b.disabled]));
    assert.deepEqual(buttons, [
      ['Generar informe', 'informe.yml', 'Crea el PDF del trimestre.', '', false],
      ['Eliminar temporales', 'limpiar.yml', '', 'danger', false],
    ]);
    assert.equal(await page.locator(`${card} .panel-row > .small`).innerHTML(), 'Se lanzan sobre la versión <b>1.2.0</b>.');
    assert.equal(await page.locator(`${card} h4`).textContent(), 'Últimas ejecuciones');
    const rows = await page.locator(`${card} .run-row`).evaluateAll((lis) => lis.map((li) => [...li.children].map((c) => c.textContent).join('|')));
    assert.deepEqual(rows, [
      'Falló|▸ Generar informe|principal|05/03, 10:00',
      'En curso|▸ Título propio|1.2.0|05/03, 10:00',
      'En cola|▸ suelto.yml|1.2.0|05/03, 10:00',
      'Cancelada|▸ Generar informe|1.2.0|05/03, 10:00',
      'Cancelada|▸ Generar informe|1.2.0|05/03, 10:00',
      'Cancelada|▸ Generar informe|1.2.0|05/03, 10:00',
    ]);
    assert.deepEqual(await page.locator(`${card} .run-row .chip`).evaluateAll((cs) => cs.map((c) => c.className)),
      ['chip danger', 'chip info', 'chip', 'chip', 'chip', 'chip']);
    assert.equal(await page.locator(`${card} .run-row`).first().getAttribute('title'), 'Ver detalles');
  } finally {
    await qv.close();
  }
});

test('what the panel says when actions cannot be launched', async () => {
  const actions = ACTIONS;
  const cases = [
    [{ sinceVersion: 1 }, actions, 'Hay 1 cambio desde la versión 1.2.0: publica una nueva versión para lanzar acciones con ellos.', true],
    [{ sinceVersion: 3 }, actions, 'Hay 3 cambios desde la versión 1.2.0: publica una nueva versión para lanzar acciones con ellos.', true],
    [{ onDefault: false, branch: 'mejora-x' }, actions, 'Las acciones se lanzan desde la versión principal.', 'Las versiones se publican desde la principal.'],
    [{ light: 'amarillo' }, actions, 'Para lanzar acciones el proyecto tiene que estar al día con el servidor.',
      'Para publicar una versión el proyecto tiene que estar al día.'],
    [{ version: '' }, actions, 'Aún no hay ninguna versión publicada: publica una para poder lanzar acciones.', true],
    [null, actions, 'Comprobando el proyecto…', 'Para publicar una versión el proyecto tiene que estar al día.'],
    [{}, [], null, true],
  ];
  const qv = await openPage({ replies: signedIn([]), waitFor: '.page' });
  try {
    for (const [status, acts, reason, publish] of cases) {
      const p = project(ID, status);
      const facts = await qv.page.evaluate(async ([proj, record]) => {
        const { state } = await import('/state.js');
        const { panel, actionVersion } = await import('/panel.js');
        state.panels[proj.id] = record;
        const box = document.createElement('div');
        box.innerHTML = panel(proj);
        return {
          version: actionVersion(proj),
          disabled: [...box.querySelectorAll('[data-act="run"]')].map((b) => b.disabled),
          note: box.querySelector('.panel-row > .small')?.textContent ?? null,
          empty: box.querySelector('.panel-row > .muted')?.textContent ?? null,
          publish: box.querySelector('[data-act="publish"]') ? true : box.querySelector('.panel-head > .small').textContent,
        };
      }, [p, { actions: acts, versions: VERSIONS, runs: [] }]);
      const label = JSON.stringify(status);
      if (acts.length) {
        assert.equal(facts.version, null, label);
        assert.deepEqual(facts.disabled, [true, true], label);
        assert.equal(facts.note, reason, label);
      } else {
        assert.equal(facts.version, '1.2.0', label);
        assert.equal(facts.empty, 'Este proyecto no tiene acciones disponibles.', label);
        assert.equal(facts.note, null, label);
      }
      assert.equal(facts.publish, publish, label);
    }
    // a failed read shows only its text; a failed run list only a note
    const shown = await qv.page.evaluate(async (proj) => {
      const { state } = await import('/state.js');
      const { panel } = await import('/panel.js');
      state.panels[proj.id] = { error: 'No se pudo leer el proyecto.', actions: [], versions: [], runs: [] };
      const failed = panel(proj);
      state.panels[proj.id] = { actions: [], versions: [], runs: [], runsError: 'Error 500' };
      return [failed, panel(proj).slice(-82)];
    }, project(ID, {}));
    assert.deepEqual(shown, ['<div class="panel"><p class="error">No se pudo leer el proyecto.</p></div>',
      '<p class="small muted">No se pudo consultar el historial de ejecuciones.</p></div>']);
  } finally {
    await qv.close();
  }
});

test('elapsed times and the marks of jobs and steps', async () => {
  const qv = await openPage({ replies: signedIn([]), waitFor: '.page' });
  try {
    const cases = [
      ['2026-03-05T09:00:00Z', '2026-03-05T09:00:42.400Z', '42 s'],
      ['2026-03-05T09:00:00Z', '2026-03-05T09:00:59.500Z', '1 min 0 s'],
      ['2026-03-05T09:00:00Z', '2026-03-05T09:03:05Z', '3 min 5 s'],
      ['2026-03-05T09:00:00Z', '2026-03-05T08:59:00Z', ''],
      ['no es fecha', '2026-03-05T09:00:00Z', ''],
      ['', '', ''],
      ['2026-03-05T09:00:00Z', 'tampoco', ''],
    ];
    for (const [a, b, want] of cases) assert.equal(await qv.module('runs.js', 'duration', a, b), want, `${a} → ${b}`);
    // without an end the time runs to now
    assert.equal(await qv.page.evaluate(async () => (await import('/runs.js')).duration(new Date(Date.now() - 65000).toISOString(), '')), '1 min 5 s');
    const marks = [
      [{ conclusion: 'success' }, 'st-ok', 'Correcto'],
      [{ conclusion: 'FAILURE' }, 'st-danger', 'Falló'],
      [{ status: 'failed' }, 'st-danger', 'Falló'],
      [{ conclusion: 'cancelled' }, 'st-muted', 'Cancelado'],
      [{ conclusion: 'canceled' }, 'st-muted', 'Cancelado'],
      [{ conclusion: 'skipped' }, 'st-muted', 'Omitido'],
      [{ status: 'running' }, 'st-info', 'En curso'],
      [{ status: 'in_progress', conclusion: '' }, 'st-info', 'En curso'],
      [{ status: 'running', conclusion: 'success' }, 'st-ok', 'Correcto'],
      [{ status: 'waiting' }, 'st-muted', 'En espera'],
      [{}, 'st-muted', 'En espera'],
    ];
    for (const [x, cls, word] of marks) {
      const [, gotCls, gotWord] = await qv.module('runs.js', 'stepState', x);
      assert.deepEqual([gotCls, gotWord], [cls, word], JSON.stringify(x));
    }
  } finally {
    await qv.close();
  }
});

test('the launch dialog: hidden version inputs, choices, a checkbox, text as typed', async () => {
  const qv = await openPanel({}, { run_action: { error: 'El servidor no acepta la ejecución.' } }, { page: { clock: true } });
  try {
    const page = qv.page;
    await qv.pauseClock();
    await page.click(`${card} [data-act="run"][data-file="informe.yml"]`);
    assert.equal(await page.locator('#run-form h2').textContent(), 'Generar informe');
    assert.deepEqual(await page.locator('#run-form > p').allTextContents(),
      ['Crea el PDF del trimestre.', 'Se lanzará sobre la versión 1.2.0 del proyecto informes.', '']);
    // the input "Versión" is hidden and carries the version; "version" as a choice is shown
    assert.deepEqual(await page.locator('#run-form input[type=hidden]').evaluateAll((xs) => xs.map((x) => [x.name, x.value])), [['Versión', '1.2.0']]);
    assert.deepEqual(await page.locator('#run-form label').allTextContents(),
      ['Formato de salida *pdfdocx', 'versionalfabeta', 'Marcar como borrador', 'Título de la portada']);
    assert.equal(await page.inputValue('#run-form [data-input="1"]'), 'docx');
    assert.equal(await page.inputValue('#run-form [data-input="2"]'), 'alfa');
    assert.equal(await page.isChecked('#run-form [data-input="3"]'), true);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.input), '1');
    await page.uncheck('#run-form [data-input="3"]');
    await page.click('#run-form button[type=submit]');
    await page.waitForFunction(() => document.getElementById('run-error').textContent !== '');
    assert.equal(await page.locator('#run-error').textContent(), 'El servidor no acepta la ejecución.');
    assert.equal(await page.isEnabled('#run-form button[type=submit]'), true);
    assert.deepEqual((await qv.calls('run_action'))[0].args, {
      id: ID, file: 'informe.yml', name: 'Generar informe', version: '1.2.0',
      inputs: { Versión: '1.2.0', formato: 'docx', version: 'alfa', borrador: 'false', titulo: ' Hola ' },
    });
    // accepted: the dialog closes, the notice, and the runs read again 3000 ms later
    await qv.reply({ run_action: { value: null } });
    await page.check('#run-form [data-input="3"]');
    await page.click('#run-form button[type=submit]');
    await page.waitForSelector('#run-form', { state: 'detached' });
    assert.deepEqual(await qv.toast(), { text: '«Generar informe» lanzada. Te avisaremos al terminar.', kind: 'toast ok', hidden: false });
    assert.equal((await qv.calls('run_action'))[1].args.inputs.borrador, 'true');
    const runsBefore = (await qv.calls('list_runs')).length;
    await page.clock.runFor(2999);
    assert.equal((await qv.calls('list_runs')).length, runsBefore);
    await page.clock.runFor(1);
    assert.equal((await qv.calls('list_runs')).length, runsBefore + 1);
  } finally {
    await qv.close();
  }
});

test('a delicate action asks for the project name exactly; a required field must be filled', async () => {
  const required = { file: 'req.yml', name: 'Con campo', description: '', danger: false, inputs: [input('destino', { required: true })] };
  const qv = await openPanel({}, { list_actions: { value: [...ACTIONS, required] }, run_action: { value: null } }, { extra: { name: 'Informes' } });
  try {
    const page = qv.page;
    await page.click(`${card} [data-act="run"][data-file="limpiar.yml"]`);
    assert.equal(await page.locator('.danger-box').innerHTML(),
      'Esta acción es delicada. Escribe <b>Informes</b> para confirmar.<input type="text" name="__confirm" autocomplete="off">');
    assert.equal(await page.locator('#run-form button[type=submit]').getAttribute('class'), 'danger solid');
    await page.fill('[name="__confirm"]', 'informes');
    await page.click('#run-form button[type=submit]');
    assert.equal(await page.locator('#run-error').textContent(), 'El nombre no coincide.');
    assert.deepEqual(await qv.calls('run_action'), []);
    await page.fill('[name="__confirm"]', ' Informes ');
    await page.click('#run-form button[type=submit]');
    await page.waitForSelector('#run-form', { state: 'detached' });
    assert.deepEqual((await qv.calls('run_action'))[0].args, { id: ID, file: 'limpiar.yml', name: 'Eliminar temporales', version: '1.2.0', inputs: {} });
    // a required text left empty keeps the form from being sent
    await page.click(`${card} [data-act="run"][data-file="req.yml"]`);
    assert.equal(await page.locator('#run-form label').textContent(), 'destino *');
    await page.click('#run-form button[type=submit]');
    assert.equal((await qv.calls('run_action')).length, 1);
    await page.fill('#run-form [data-input="0"]', 'web');
    await page.click('#run-form button[type=submit]');
    await page.waitForSelector('#run-form', { state: 'detached' });
    assert.deepEqual((await qv.calls('run_action'))[1].args.inputs, { destino: 'web' });
  } finally {
    await qv.close();
  }
});

test('action names, descriptions and run titles are shown as text', async () => {
  const action = { file: 'x.yml', name: hostile('acción'), description: hostile('descripción'), danger: true, inputs: [input('a', { description: hostile('campo') })] };
  const runs = [run(1, { workflow: 'nada.yml', title: hostile('título'), version: hostile('rama') })];
  const qv = await openPanel({}, { list_actions: { value: [action] } }, { runs, extra: { name: hostile('proyecto') } });
  try {
    const page = qv.page;
    await page.waitForSelector(`${card} .run-row`);
    await assertShownAsText(page, `${card} [data-act="run"]`, 'acción');
    assert.equal(await page.locator(`${card} [data-act="run"]`).getAttribute('title'), hostile('descripción'));
    await assertShownAsText(page, `${card} .run-row`, 'título');
    await assertShownAsText(page, `${card} .run-row`, 'rama');
    await page.click(`${card} [data-act="run"]`);
    await assertShownAsText(page, '#run-form h2', 'acción');
    await assertShownAsText(page, '#run-form > p.muted', 'descripción');
    await assertShownAsText(page, '#run-form label', 'campo');
    await assertShownAsText(page, '.danger-box', 'proyecto');
  } finally {
    await qv.close();
  }
});
