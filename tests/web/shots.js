// Pictures of the page for a person to look at (not a test):
//   node tests/web/shots.js [folder]      (default /tmp/shots)
// The sign-in view, the project list with cards in different states in both
// themes, the settings dialog, and the help and add-project dialogs.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { startServer } from './support/server.js';
import { installStub } from './support/stub-bridge.js';
import { APP_INFO, project, review, signedIn } from './support/page.js';

const out = process.argv[2] ?? '/tmp/shots';
mkdirSync(out, { recursive: true });

const projects = [
  project('equipo/informes', { light: 'amarillo', changes: 2, summary: '2 archivos modificados sin subir.' }),
  project('equipo/web-publica', { light: 'azul', behind: 3, summary: 'El servidor tiene 3 novedades.' }),
  project('equipo/manuales', { light: 'verde', onDefault: false, branch: 'mejora-indice', baseAhead: 2, baseBehind: 1, summary: 'Versión de trabajo al día.' },
    { review: review({ approvals: 1, required: 2 }) }),
  project('equipo/contratos', { light: 'rojo', changes: 1, behind: 2, summary: 'Cambios en los dos lados.' }),
  project('equipo/plantillas', { light: 'verde', summary: 'Todo al día.' }),
  project('equipo/archivo', { light: 'gris', online: false, summary: 'No hay conexión con el servidor.' }),
  project('equipo/nuevo', null),
];

const server = await startServer();
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run'],
});

async function shoot(name, { replies, theme = 'light', size = { width: 940, height: 680 }, then, full = !then }) {
  const context = await browser.newContext({ viewport: size, colorScheme: theme, timezoneId: 'Europe/Madrid', locale: 'es-ES' });
  const page = await context.newPage();
  await page.addInitScript(installStub, { replies });
  await page.goto(`${server.url}index.html`);
  await page.waitForSelector('#app > *');
  if (then) await then(page);
  await page.waitForTimeout(150);
  await page.screenshot({ path: join(out, `${name}.png`), fullPage: full });
  await context.close();
  console.log(join(out, `${name}.png`));
}

const signedOut = { ...signedIn(), get_session: { value: null } };
const builtInfo = { ...APP_INFO, built: 1772701620 };
const withConflict = signedIn(projects, {
  app_info: { value: builtInfo },
  save_and_push: { value: { ok: false, message: 'Algunos archivos chocan con los del servidor.', conflicts: ['informe.docx', 'datos/tabla.xlsx'] } },
});

await shoot('signin-light', { replies: { ...signedOut, app_info: { value: builtInfo } } });
await shoot('signin-dark', { replies: { ...signedOut, app_info: { value: builtInfo } }, theme: 'dark' });
for (const theme of ['light', 'dark']) {
  await shoot(`projects-${theme}`, {
    replies: withConflict,
    theme,
    full: true,
    then: async (page) => {
      // one card with its upload form open, one stopped on a conflict
      await page.click('article[data-id="equipo/contratos"] [data-act="start-save"]');
      await page.fill('article[data-id="equipo/contratos"] textarea', 'Corrijo el anexo');
      await page.click('article[data-id="equipo/informes"] [data-act="start-save"]');
      await page.click('article[data-id="equipo/informes"] [data-act="do-save"]');
      await page.waitForSelector('article[data-id="equipo/informes"] .conflict');
      await page.evaluate(() => { document.getElementById('toast').hidden = true; });
    },
  });
}
for (const section of ['General', 'Apariencia', 'Acerca de']) {
  for (const theme of ['light', 'dark']) {
    await shoot(`settings-${section.split(' ')[0].toLowerCase()}-${theme}`, {
      replies: signedIn(projects, { app_info: { value: builtInfo } }),
      theme,
      then: async (page) => {
        await page.click('.topbar [data-act="settings"]');
        await page.click(`.rail button:has-text("${section}")`);
        await page.waitForSelector('.rail button.on');
      },
    });
  }
}
await shoot('help-dialog', {
  replies: signedIn(projects),
  then: (page) => page.click('article[data-id="equipo/manuales"] [data-act="help"]'),
});
await shoot('add-dialog-dark', {
  replies: signedIn(projects, {
    list_remote_repos: { value: [
      { fullName: 'equipo/informes', name: 'informes', owner: 'equipo', cloneUrl: '', description: 'Informes trimestrales' },
      { fullName: 'equipo/presupuestos', name: 'presupuestos', owner: 'equipo', cloneUrl: '', description: '' },
    ] },
  }),
  theme: 'dark',
  then: async (page) => {
    await page.click('.page-head [data-act="add"]');
    await page.click('.result:has-text("presupuestos")');
  },
});
await shoot('user-menu', {
  replies: signedIn(projects, { app_info: { value: builtInfo }, pending_count: { value: 3 } }),
  then: (page) => page.click('[data-act="user-menu"]'),
});

await browser.close();
server.close();
