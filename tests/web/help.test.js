// "¿Qué puedo hacer?" and the modal window it opens in.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, project, review, signedIn, usePage } from './support/page.js';

usePage();

const work = (extra = {}) => ({ onDefault: false, branch: 'mejora-x', ...extra });
const titles = (items) => items.map((i) => `${i.title}${i.label ? ` [${i.label}${i.act ? `:${i.act}` : ''}]` : ''}`);

test('the items follow the project state', async () => {
  const cases = [
    [project('a/1', null), null, ['Comprobando el proyecto']],
    [project('a/1', { light: 'amarillo', changes: 2, ahead: 1, published: false, ...work() }), [],
      ['Subir al servidor [Subir al servidor:start-save]', 'Volver a la principal o cambiar de versión de trabajo [Versiones de trabajo:branches]'],
      'Tienes 2 archivos modificados y 1 cambio guardado sin subir y una versión de trabajo que aún no está en el servidor en tu equipo. Súbelos para que queden guardados en el servidor y el resto del equipo los vea.'],
    [project('a/1', { light: 'amarillo' }), [], ['Subir al servidor [Subir al servidor:start-save]', 'Crear una versión de trabajo [Versiones de trabajo:branches]'],
      'Tienes cambios en tu equipo. Súbelos para que queden guardados en el servidor y el resto del equipo los vea.'],
    [project('a/1', { light: 'rojo' }), [], ['Resolver los cambios que chocan [Ver y resolver:resolve-conflicts]',
      'Subir al servidor [Subir al servidor:start-save]', 'Crear una versión de trabajo [Versiones de trabajo:branches]'], null, true],
    [project('a/1', { light: 'gris' }), [], ['Reintentar [Reintentar:refresh-all]']],
    [project('a/1', { light: 'azul', behind: 1 }), [], ['Descargar del servidor [Descargar del servidor:update]', 'Crear una versión de trabajo [Versiones de trabajo:branches]'],
      'El servidor tiene 1 novedad que aún no tienes en tu equipo. Descárgalas para trabajar con lo último.'],
    [project('a/1', work(), { review: review({ approvals: 0, required: 0, mergeable: false }) }), [],
      ['Esperar la revisión [Ver la solicitud:open-own-review]', 'Volver a la principal o cambiar de versión de trabajo [Versiones de trabajo:branches]'],
      'La solicitud de revisión está en marcha. Te avisaremos cuando esté aprobada.'],
    [project('a/1', work(), { review: review({ approvals: 1, required: 2 }) }), [], null,
      'La solicitud de revisión está en marcha (1 de 2 aprobaciones). Te avisaremos cuando esté aprobada.'],
    [project('a/1', work(), { review: review({ approvals: 1, required: 1 }) }), [], ['Integrar en la principal [Integrar:merge-review]',
      'Volver a la principal o cambiar de versión de trabajo [Versiones de trabajo:branches]']],
    [project('a/1', work(), { review: review({ changesRequested: true }) }), [], ['Revisar los cambios que te piden [Ver la solicitud:open-own-review]',
      'Volver a la principal o cambiar de versión de trabajo [Versiones de trabajo:branches]']],
    [project('a/1', work({ baseAhead: 2 })), [], ['Solicitar revisión [Solicitar revisión:request-review]',
      'Volver a la principal o cambiar de versión de trabajo [Versiones de trabajo:branches]'],
      'Esta versión de trabajo tiene 2 cambios que no están en la principal. Pide que los revisen para integrarlos.'],
    [project('a/1', work({ baseBehind: 3 })), [], ['Hacer cambios [Abrir carpeta:open-folder]',
      'Traer novedades de la principal [Traer novedades:bring-base]', 'Volver a la principal o cambiar de versión de trabajo [Versiones de trabajo:branches]']],
    [project('a/1', { sinceVersion: 3 }), [], ['Publicar una nueva versión [Publicar nueva versión:publish]', 'Crear una versión de trabajo [Versiones de trabajo:branches]'],
      'Hay 3 cambios desde la versión 1.2.0. Publica una nueva versión para poder lanzar acciones (actualizar, eliminar…) con ellos.'],
    [project('a/1', { version: '' }), [], null,
      'Aún no hay ninguna versión publicada. Publica la primera para poder lanzar acciones (actualizar, eliminar…).'],
    [project('a/1', { light: 'morado' }), null, ['Acciones', 'Crear una versión de trabajo [Versiones de trabajo:branches]'], 'Cargando las acciones del proyecto…'],
    [project('a/1', {}), [], ['Acciones', 'Crear una versión de trabajo [Versiones de trabajo:branches]'],
      'Estás en la versión 1.2.0, pero este proyecto no tiene acciones.'],
    [project('a/1', {}), [{ name: 'Desplegar', description: '', file: 'd.yml', danger: true }, { name: 'Limpiar', description: 'Borra lo viejo.', file: 'l.yml' }],
      ['Desplegar [Lanzar]', 'Limpiar [Lanzar]', 'Crear una versión de trabajo [Versiones de trabajo:branches]'],
      'Lanza «Desplegar». Se lanza sobre la versión 1.2.0.'],
  ];
  const qv = await openPage({ replies: signedIn([]), waitFor: '.page' });
  try {
    for (const [p, actions, want, firstText, conflict] of cases) {
      const items = await qv.page.evaluate(async ([proj, acts, clash]) => {
        const { helpItems } = await import('/help.js');
        const { state } = await import('/state.js');
        if (clash) state.conflicts[proj.id] = { ok: false, message: 'Chocan.', conflicts: ['a.txt'] };
        else delete state.conflicts[proj.id];
        return helpItems(proj, acts);
      }, [p, actions, !!conflict]);
      const label = JSON.stringify(p.status);
      if (want) assert.deepEqual(titles(items), want, label);
      if (firstText) assert.equal(items[conflict ? 1 : 0].text, firstText, label);
    }
  } finally {
    await qv.close();
  }
});

test('the dialog reads the actions, then offers them; a button acts like the card', async () => {
  const actions = [{ name: 'Desplegar', description: 'Publica la web.', file: 'deploy.yml', danger: true, inputs: [] }];
  const p = project('equipo/web', {});
  const qv = await openPage({ replies: signedIn([p], { list_actions: { defer: true } }), waitFor: 'article.card' });
  try {
    const page = qv.page;
    // an entry point that a later feature registers: the launch dialog
    await page.evaluate(async () => {
      const { provide } = await import('/hooks.js');
      provide('runDialog', (proj, action, version) => { window.__launched = [proj.id, action.file, version]; });
    });
    await page.click('article.card [data-act="help"]');
    assert.equal(await page.locator('.modal h2').textContent(), '¿Qué puedo hacer con web?');
    assert.equal(await page.locator('.help-modal > p.muted').textContent(),
      'Al día · Estás en la versión principal · última versión publicada: 1.2.0.');
    assert.equal(await page.locator('.help-item .spinner').count(), 1);
    assert.deepEqual((await qv.calls('list_actions')).map((c) => c.args), [{ id: 'equipo/web' }]);
    await qv.settle('list_actions', { value: actions });
    await page.waitForSelector('.help-item button.danger');
    assert.equal(await page.locator('.help-item').first().textContent(), 'DesplegarPublica la web. Se lanza sobre la versión 1.2.0.Lanzar');
    await page.click('.help-item button.danger');
    assert.equal(await page.locator('.backdrop').count(), 0);
    assert.deepEqual(await page.evaluate(() => window.__launched), ['equipo/web', 'deploy.yml', '1.2.0']);
    // a failed read: the notice and the item for a project without actions
    await page.click('article.card [data-act="help"]');
    await qv.settle('list_actions', { error: 'No se pudieron leer las acciones.' });
    await page.waitForSelector('.help-item:has-text("no tiene acciones")');
    assert.equal((await qv.toast()).text, 'No se pudieron leer las acciones.');
  } finally {
    await qv.close();
  }
});

test('"Integrar" from the dialog asks the card\'s question; Escape answers nothing', async () => {
  const p = project('equipo/web', work({ branch: 'mejora-<x>' }), { review: review({ approvals: 1, required: 1 }) });
  const outcome = { ok: true, message: 'Integrado.', conflicts: [] };
  const qv = await openPage({ replies: signedIn([p], { merge_review: { value: outcome } }), waitFor: 'article.card' });
  try {
    const page = qv.page;
    await page.click('article.card [data-act="help"]');
    await page.click('.help-item button:has-text("Integrar")');
    await page.waitForSelector('.modal h2:has-text("Integrar cambios")');
    assert.equal(await page.locator('.modal p').innerHTML(),
      'Los cambios de <b>mejora-&lt;x&gt;</b> pasarán a la versión principal y la versión de trabajo se borrará.');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.backdrop').count(), 0);
    assert.deepEqual(await qv.calls('merge_review'), []);
    // from the card itself, answered yes
    await page.click('article.card [data-act="merge-review"]');
    await page.click('.modal button.primary:has-text("Integrar")');
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'Integrado.');
    assert.deepEqual((await qv.calls('merge_review')).map((c) => c.args), [{ id: 'equipo/web' }]);
    // a press outside a dialog closes it too
    await page.click('article.card [data-act="help"]');
    await page.mouse.click(5, 5);
    assert.equal(await page.locator('.backdrop').count(), 0);
  } finally {
    await qv.close();
  }
});
