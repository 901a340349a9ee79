// The built windowed program used as a person uses it, from sign-in to a
// resolved clash, against the fake Gitea's demo world (fake-gitea --demo):
// the real window driven through WebKitWebDriver, the real git, the real
// database and the real Secret Service of the session (run_e2e.sh). The
// colleague's changes reach the server straight into its bare repository.
// A colleague approves through the server's API with her own token. A
// screenshot of each main screen and dialog, in the light and the dark
// theme, is kept in the output folder.
// Usage: node e2e_test.mjs PROGRAM WEBKIT_WEBDRIVER FAKE_GITEA OUTPUT_FOLDER
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { Driver, until } from './webdriver.mjs';

const [program, driverProgram, fakeGitea, outputFolder] = process.argv.slice(2);
const REPORT = 'informe-anual';
const INTRO = 'capitulos/01-introduccion.md';

const work = mkdtempSync(path.join(os.tmpdir(), 'quenvar-e2e-'));
const serverRoot = path.join(work, 'servidor');
const projectsFolder = path.join(work, 'proyectos');
const project = path.join(projectsFolder, REPORT);
const bare = path.join(serverRoot, 'repos', 'demo', `${REPORT}.git`);

let server;
let serverUrl;
let driver;
let cardId;

const THEME_KEY = 'qv.theme';
const SHOWN_THEMES = [['claro', 'light'], ['oscuro', 'dark']];
const theme = () => driver.run('return document.documentElement.getAttribute("data-theme");');

// Puts a theme on the page as its own theme switch does: the choice is
// stored, the page's theme module applies it and the view is painted again
// (an open dialog keeps its markup). null goes back to following the system.
const putTheme = (choice) => driver.runAsync(
  `const choice = ${JSON.stringify(choice)};`
    + ` if (choice === null) localStorage.removeItem('${THEME_KEY}'); else localStorage.setItem('${THEME_KEY}', choice);`
    + " const page = (file) => import(new URL(file, document.baseURI).href);"
    + " (await page('theme.js')).applyTheme(); (await page('render.js')).render(); return null;",
);

// The window as it is now, once in each theme; the user's choice is kept.
async function shot(name) {
  const chosen = await driver.run(`return localStorage.getItem('${THEME_KEY}');`);
  for (const [word, choice] of SHOWN_THEMES) {
    await putTheme(choice);
    await driver.screenshot(path.join(outputFolder, `e2e-${name}-${word}.png`));
  }
  await putTheme(chosen);
}

// The colleague's word through the server's API, with her token.
async function asColleague(method, route, body) {
  const response = await fetch(`${serverUrl}/api/v1${route}`, {
    method,
    headers: { authorization: 'token token-de-lucia', 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  assert.ok(response.ok, `${method} ${route}: ${response.status} ${await response.clone().text()}`);
  return response.status === 204 ? null : response.json();
}

function git(cwd, ...args) {
  return execFileSync('git', ['-c', 'user.name=Lucía Ferrer', '-c', 'user.email=lucia@example.com', ...args], {
    cwd,
    encoding: 'utf8',
    env: { ...process.env, GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: '/dev/null' },
  });
}

// The colleague changes one file of the main version straight on the server.
function colleagueChanges(relative, change, message) {
  const clone = mkdtempSync(path.join(work, 'lucia-'));
  git(work, 'clone', '-q', bare, clone);
  const file = path.join(clone, relative);
  writeFileSync(file, change(readFileSync(file, 'utf8')));
  git(clone, 'commit', '-qam', message);
  git(clone, 'push', '-q', 'origin', 'main');
  rmSync(clone, { recursive: true, force: true });
}

const serverFile = (relative) => git(bare, 'show', `main:${relative}`);
const card = (inner = '') => `article.card[data-id="${cardId}"]${inner ? ` ${inner}` : ''}`;

// The light of the report's card, as its dot's class (l-ok, l-warn, ...).
const light = () => driver.run(
  "const d = document.querySelector(arguments[0]); return d ? [...d.classList].find((c) => c.startsWith('l-')) : null;",
  [card('.tile .dot')],
);
const waitLight = (cls, what) => until(async () => (await light()) === cls, `luz ${cls}: ${what}`, 60000);

// The steps build on each other: after a failure the rest are skipped, and
// the window as it was then is kept (screenshot and text) to see why.
let failed = null;
function step(name, body) {
  test(name, async (t) => {
    if (failed) {
      t.skip(`after «${failed}» failed`);
      return;
    }
    try {
      await body();
    } catch (e) {
      failed = name;
      await driver.screenshot(path.join(outputFolder, 'e2e-fallo.png')).catch(() => {});
      const seen = await driver.run('return document.body.innerText;').catch(() => '(sin ventana)');
      throw new Error(`${e.message}\n--- lo que mostraba la ventana ---\n${seen}`);
    }
  });
}

async function checkNow() {
  await driver.click('[data-act="refresh-all"]');
}

before(async () => {
  mkdirSync(projectsFolder, { recursive: true });
  rmSync(path.join(outputFolder, 'e2e-fallo.png'), { force: true });
  server = spawn(fakeGitea, ['--demo', '--root', serverRoot], { stdio: ['ignore', 'pipe', 'inherit'] });
  serverUrl = await new Promise((resolve, reject) => {
    let out = '';
    server.stdout.on('data', (chunk) => {
      out += chunk;
      if (out.includes('\n')) resolve(out.split('\n')[0].trim());
    });
    server.once('exit', (code) => reject(new Error(`fake-gitea terminó (${code})`)));
  });
  driver = await Driver.start(driverProgram, { ...process.env, QUENVAR_SERVER_URL: serverUrl });
  await driver.open(program);
});

after(async () => {
  await driver?.close();
  server?.kill();
  rmSync(work, { recursive: true, force: true });
});

step('signing in: a wrong password is told, the right one opens the empty project list', async () => {
  await driver.waitFor('#login-form input[name="password"]');
  await shot('00-entrar');
  await driver.type('#login-form input[name="username"]', 'demo');
  await driver.type('#login-form input[name="password"]', 'no-es-esta');
  await driver.click('#login-form button[type="submit"]');
  const refused = await until(async () => (await driver.text('#login-error')).trim(), 'error de acceso');
  assert.equal(refused, 'Usuario o contraseña incorrectos.');
  assert.equal(await driver.text('#login-form button[type="submit"]'), 'Conectar');
  await shot('01-entrar-error');

  await driver.type('#login-form input[name="password"]', 'demo1234');
  await driver.click('#login-form button[type="submit"]');
  await driver.waitFor('.page-head h1', 'Tus proyectos');
  assert.match(await driver.text('.list'), /Aún no tienes proyectos/);
  // The review request that waits for demo is counted on the tab.
  await driver.waitFor('[data-act="view-reviews"] .count', '1');
  await shot('02-lista-vacia');
});

step('adding a project downloads it from the server into the remembered folder', async () => {
  // The folder the page remembers from an earlier choice stands in for the
  // system's folder dialog.
  await driver.run("localStorage.setItem('qv.folder', arguments[0]); return null;", [projectsFolder]);
  await driver.click('.head-actions [data-act="add"]');
  await driver.click('#repo-results button.result', REPORT);
  assert.equal(await driver.text('#folder-label'), project);
  await shot('03-anadir-proyecto');
  await driver.click('#do-add');
  await driver.waitFor('#toast', `«${REPORT}» descargado.`);
  cardId = await until(() => driver.run(
    "const c = [...document.querySelectorAll('article.card')].find((e) => e.querySelector('.name').textContent.startsWith(arguments[0]));"
      + ' return c ? c.dataset.id : null;', [REPORT]), 'la tarjeta del proyecto');
  await waitLight('l-ok', 'recién descargado');
  assert.equal(readFileSync(path.join(project, INTRO), 'utf8'), serverFile(INTRO));
  assert.match(await driver.text(card('.summary')), /Principal/);
  await shot('04-lista');
});

step('a file changed on disk turns the card yellow and "subir" sends it', async () => {
  writeFileSync(path.join(project, 'notas.md'), 'Ideas para el año que viene.\n');
  await checkNow();
  await waitLight('l-warn', 'cambio sin subir');
  // With the account menu open, the first click on the card does what it says.
  await driver.click('[data-act="user-menu"]');
  await driver.waitFor('.user-menu .menu', 'Cerrar sesión');
  await driver.click(card('[data-act="start-save"]'));
  assert.equal(await driver.run("return document.querySelectorAll(arguments[0]).length;", [card('textarea[data-draft]')]), 1);
  await until(async () => (await driver.run("return document.querySelector('.user-menu .menu');")) === null, 'menú cerrado');
  await driver.type(card('textarea[data-draft]'), 'Añade las notas');
  await shot('05-subir');
  await driver.click(card('[data-act="do-save"]'));
  await waitLight('l-ok', 'subido');
  assert.equal(serverFile('notas.md'), 'Ideas para el año que viene.\n');
  assert.match(git(bare, 'log', '-1', '--format=%s', 'main'), /Añade las notas/);
});

step("a colleague's change turns the card blue and \"descargar\" brings it", async () => {
  colleagueChanges('README.md', (text) => `${text}\nÚltima revisión: Lucía.\n`, 'Firma de Lucía');
  await checkNow();
  await waitLight('l-info', 'novedades en el servidor');
  await shot('06-novedades');
  await driver.click(card('[data-act="update"]'));
  await waitLight('l-ok', 'descargado');
  assert.match(readFileSync(path.join(project, 'README.md'), 'utf8'), /Última revisión: Lucía\./);
});

step('a clash is shown on the card and in the dialog, and keeping mine resolves it', async () => {
  const mine = (text) => text.replace('ha crecido mucho.', 'ha crecido muchísimo.');
  colleagueChanges(INTRO, (text) => text.replace('ha crecido mucho.', 'ha crecido bastante.'), 'Matiza el crecimiento');
  const local = path.join(project, INTRO);
  writeFileSync(local, mine(readFileSync(local, 'utf8')));
  await checkNow();
  await until(async () => ['l-warn', 'l-danger'].includes(await light()), 'cambios sin subir frente al servidor', 60000);
  await driver.click(card('[data-act="start-save"]'));
  await driver.click(card('[data-act="do-save"]'));
  await driver.waitFor(card('.conflict li'), INTRO, 60000);
  await shot('07-choque-en-tarjeta');

  await driver.click(card('[data-act="resolve-conflicts"]'));
  await driver.waitFor('.resolve-modal .cfile .mono', INTRO);
  const diff = await driver.text('.resolve-modal .cdiff');
  assert.match(diff, /muchísimo/);
  assert.match(diff, /bastante/);
  assert.equal(await driver.run("return document.getElementById('resolve-ok').disabled;"), true);
  await driver.click('.resolve-modal [data-all="mine"]');
  await shot('08-choque-dialogo');
  await driver.click('#resolve-ok');
  await waitLight('l-ok', 'choque resuelto');
  assert.match(serverFile(INTRO), /ha crecido muchísimo\./);
  assert.equal(await driver.run("return document.querySelector('.conflict');"), null);
});

step('the project panel lists the actions and the runs of the server', async () => {
  await driver.click(card('[data-act="toggle-panel"]'));
  await driver.waitFor(card('[data-act="run"]'), 'Publicar el informe');
  await driver.waitFor(card('.run-row'));
  await shot('09-panel');
  await driver.click(card('[data-act="toggle-panel"]'));
});

step('the reviews view lists the request that waits for approval, and opens it', async () => {
  await driver.click('[data-act="view-reviews"]');
  await driver.waitFor('.pulls [data-act="open-review"]', 'Nueva portada con las fotos del equipo');
  assert.match(await driver.text('.reviews'), /Lucía Ferrer/);
  await shot('10-revisiones');
  await driver.click('.pulls [data-act="open-review"]', 'Nueva portada');
  await driver.waitFor('[data-act="review-approve"]');
  await shot('11-revision-detalle');
});


const settingsSelect = '#settings-form select[name="refresh"]';

async function openSettings(section) {
  await driver.click('.topbar [data-act="settings"]');
  await driver.waitFor('#settings-form');
  if (section) {
    await driver.click(`#settings-form [data-section="${section}"]`);
    await driver.waitFor(`#settings-form [data-section="${section}"].on`);
  }
}

const closeSettings = () => driver.click('#settings-form [data-close]');

step('settings keep a new check interval and a chosen theme, which the window takes at once', async () => {
  await driver.click('[data-act="view-projects"]');
  await openSettings();
  const before = await driver.run('return document.querySelector(arguments[0]).value;', [settingsSelect]);
  const choices = await driver.run('return [...document.querySelector(arguments[0]).options].map((o) => o.value);', [settingsSelect]);
  // The longest interval: no automatic check then comes in the middle of the
  // steps that follow.
  const chosen = choices.filter((m) => m !== before).sort((a, b) => Number(b) - Number(a))[0];
  assert.ok(chosen, `otro intervalo entre ${choices.join(', ')}`);
  await driver.click(`${settingsSelect} option[value="${chosen}"]`);
  assert.equal(await driver.run('return document.querySelector(arguments[0]).value;', [settingsSelect]), chosen);
  await shot('12-ajustes');
  await driver.click('#settings-form button[type="submit"]');
  await driver.waitFor('#toast', 'Ajustes guardados.');
  const kept = await driver.runAsync("return (await window.quenvar.invoke('get_settings')).refreshMinutes;");
  assert.equal(Number(kept), Number(chosen));
  await driver.waitFor('.page-foot', Number(chosen) === 1 ? 'cada minuto' : `cada ${chosen} minutos`);
  await openSettings();
  assert.equal(await driver.run('return document.querySelector(arguments[0]).value;', [settingsSelect]), chosen);

  // The theme: dark at once, still chosen when the dialog is opened again,
  // then back to light.
  await driver.click('#settings-form [data-section="apariencia"]');
  await driver.click('#theme-seg [data-theme-pick="dark"]');
  await until(async () => (await theme()) === 'dark', 'tema oscuro');
  await shot('13-ajustes-apariencia');
  await closeSettings();
  await openSettings('apariencia');
  await driver.waitFor('#theme-seg [data-theme-pick="dark"].on', 'Oscuro');
  assert.equal(await driver.run(`return localStorage.getItem('${THEME_KEY}');`), 'dark');
  assert.equal(await theme(), 'dark');
  await driver.click('#theme-seg [data-theme-pick="light"]');
  await until(async () => (await theme()) === 'light', 'tema claro');
  await driver.waitFor('#theme-seg [data-theme-pick="light"].on', 'Claro');
  await closeSettings();
});

step('the help of a card tells what can be done with the project now', async () => {
  await driver.click(card('[data-act="help"]'));
  await driver.waitFor('.help-modal');
  assert.equal(await driver.text('.help-modal h2'), `¿Qué puedo hacer con ${REPORT}?`);
  assert.match(await driver.text('.help-modal > p'), /^Al día · Estás en la versión principal · última versión publicada: v\S+\.$/);
  // Changes were made since the published version: publishing is what comes next.
  assert.deepEqual(await driver.run("return [...document.querySelectorAll('.help-modal .help-item b')].map((b) => b.textContent);"),
    ['Publicar una nueva versión', 'Crear una versión de trabajo']);
  assert.match(await driver.text('.help-modal .help-item p'), /^Hay \d+ cambios? desde la versión v\S+\. Publica una nueva versión para poder lanzar acciones/);
  assert.deepEqual(await driver.run("return [...document.querySelectorAll('.help-modal .help-item button')].map((b) => b.textContent);"),
    ['Publicar nueva versión', 'Versiones de trabajo']);
  await shot('14-ayuda');
  await driver.click('.help-modal [data-close]');
});

const BRANCH = 'anexo-oficinas';
const ANNEX = 'capitulos/03-oficinas.md';
const REQUEST_TITLE = 'Anexo con las oficinas nuevas';

step('a work version made from its dialog, its change sent and a review asked for from the page', async () => {
  await driver.click(card('[data-act="branches"]'));
  await driver.waitFor('#branch-list button[data-branch="main"]');
  await driver.type('#new-branch input[name="name"]', 'Anexo oficinas');
  await driver.waitFor('#slug-preview', BRANCH);
  await shot('15-versiones-de-trabajo');
  await driver.click('#new-branch button[type="submit"]');
  await driver.waitFor(card('.where.branch'), BRANCH, 60000);

  writeFileSync(path.join(project, ANNEX), '# Oficinas\n\nMadrid y Valencia abrieron en primavera.\n');
  await checkNow();
  await waitLight('l-warn', 'cambio en la versión de trabajo');
  await driver.click(card('[data-act="start-save"]'));
  await driver.type(card('textarea[data-draft]'), 'Añade el anexo de oficinas');
  await driver.click(card('[data-act="do-save"]'));
  await waitLight('l-ok', 'versión de trabajo subida');
  assert.match(git(bare, 'show', `${BRANCH}:${ANNEX}`), /Madrid y Valencia/);

  await driver.click(card('[data-act="request-review"]'));
  await driver.type('#req-form input[name="title"]', REQUEST_TITLE);
  await driver.click('#req-form input[name="rev"][value="lucia"]');
  await shot('16-solicitar-revision');
  await driver.click('#req-form button[type="submit"]');
  await driver.waitFor(card('[data-act="open-own-review"]'), 'En revisión', 60000);
});

step('approved by the colleague, the request is merged from the reviews view and the card is back on the main version', async () => {
  const open = await asColleague('GET', `/repos/demo/${REPORT}/pulls?state=open`);
  const pull = open.find((p) => p.head?.ref === BRANCH);
  assert.ok(pull, `solicitud de ${BRANCH}`);
  assert.equal(pull.title, REQUEST_TITLE);
  assert.deepEqual(pull.requested_reviewers.map((u) => u.login), ['lucia']);
  await asColleague('POST', `/repos/demo/${REPORT}/pulls/${pull.number}/reviews`, { event: 'APPROVED', body: 'Perfecto, adelante.' });

  await driver.click('[data-act="view-reviews"]');
  await driver.click('.pulls [data-act="open-review"]', REQUEST_TITLE);
  await driver.waitFor('.opinions', 'Perfecto, adelante.');
  assert.match(await driver.text('.opinions'), /Aprobó/);
  await shot('17-revision-aprobada');
  await driver.click('[data-act="review-merge"]');
  await driver.waitFor('.detail-head .chip', 'Integrada', 60000);
  assert.match(serverFile(ANNEX), /Madrid y Valencia/);

  await driver.click('[data-act="view-projects"]');
  await until(async () => /Principal/.test(await driver.text(card('.summary')))
    && (await driver.run('return document.querySelector(arguments[0]);', [card('.where.branch')])) === null,
  'la tarjeta en la versión principal', 60000);
  await waitLight('l-ok', 'integrada');
  assert.match(readFileSync(path.join(project, ANNEX), 'utf8'), /Madrid y Valencia/);
});

step('a new version is published and its action, launched with inputs from the panel, runs to success with its log', async () => {
  await driver.click(card('[data-act="toggle-panel"]'));
  await driver.click(card('[data-act="publish"]'));
  await driver.waitFor('#pub-form input[name="kind"]:checked');
  const version = await driver.run('return document.querySelector(\'#pub-form input[name="kind"]:checked\').value;');
  assert.match(version, /^v\d+\.\d+\.\d+$/);
  await shot('18-publicar');
  await driver.click('#pub-form button[type="submit"]');
  await driver.waitFor(card('.panel-head b'), version, 60000);
  assert.equal(git(bare, 'rev-parse', `${version}^{commit}`), git(bare, 'rev-parse', 'main'));

  await driver.click(card('[data-act="run"]'), 'Publicar el informe');
  await driver.waitFor('#run-form', version);
  await driver.click('#run-form select option[value="html"]');
  assert.equal(await driver.run("return document.querySelector('#run-form select').value;"), 'html');
  await shot('19-lanzar-accion');
  await driver.click('#run-form button[type="submit"]');
  await driver.waitFor('#toast', '«Publicar el informe» lanzada.');

  // The run of the new version is followed until the server says it ended well.
  await driver.waitFor(card('.run-row'), version, 60000);
  await until(() => driver.run(
    "return [...document.querySelectorAll(arguments[0])].some((r) => r.textContent.includes(arguments[1]) && r.textContent.includes('Correcto'));",
    [card('.run-row'), version],
  ), `ejecución de ${version} terminada bien`, 90000);
  await driver.click(card('.run-row'), version);
  await driver.click(card('[data-act="job-log"]'));
  await driver.waitFor(card('pre.log'), `Publicando ${version} en html`, 30000);
  assert.match(await driver.text(card('.run-detail')), /publicar/);
  await shot('20-registro');
});

// The page's own modules, reached from a script as the page reaches them.
const pageModule = (file) => `(await import(new URL('${file}', document.baseURI).href))`;
const panelOf = (what) => driver.runAsync(`const p = ${pageModule('state.js')}.state.panels[arguments[0]]; return ${what};`, [cardId]);

step('a followed run paints nothing in the review detail: the file closed there stays closed', async () => {
  const runId = Number(await driver.run('return document.querySelector(arguments[0]).dataset.run;', [card('.run-row.open')]));
  await driver.click('[data-act="view-reviews"]');
  await driver.click('.pulls [data-act="open-review"]', 'Nueva portada');
  await driver.waitFor('details.file[open] summary');
  await driver.click('details.file summary');
  const fileOpen = () => driver.run("return document.querySelector('details.file').open;");
  await until(async () => (await fileOpen()) === false, 'archivo cerrado');
  // The run is followed again while the detail is on screen (closed and opened
  // again, as its row in the panel does): its jobs are read every 5 s.
  await driver.runAsync(`const { callHook } = ${pageModule('hooks.js')};`
    + ` callHook('toggleRun', arguments[0], arguments[1]); callHook('toggleRun', arguments[0], arguments[1]); return null;`,
  [cardId, runId]);
  await until(async () => (await panelOf('p.jobs && !p.jobs.loading && p.follow !== null')) === true, 'primera lectura de la ejecución');
  await driver.run("document.querySelector('#app main').dataset.mark = 'sin repintar'; return null;");
  assert.equal(await panelOf('p.follow !== null'), true, 'la ejecución se sigue todavía');
  // The next read finds the run finished and stops following it.
  await until(async () => (await panelOf('p.follow === null && !p.jobs.loading')) === true, 'la ejecución deja de seguirse', 30000);
  assert.equal(await driver.run("return document.querySelector('#app main').dataset.mark ?? null;"), 'sin repintar');
  assert.equal(await fileOpen(), false);
  await shot('21-revision-con-ejecucion');
  // repainted in both themes, the file is still closed
  assert.equal(await fileOpen(), false);
});

step('signed out from the reviews and in as the colleague, the window starts on her project list and reads her reviews', async () => {
  await driver.click('[data-act="user-menu"]');
  await driver.click('.menu [data-act="logout"]');
  await driver.click('.modal [data-answer="yes"]');
  await driver.waitFor('#login-form input[name="username"]');
  await driver.type('#login-form input[name="username"]', 'lucia');
  await driver.type('#login-form input[name="password"]', 'lucia1234');
  await driver.click('#login-form button[type="submit"]');
  await driver.waitFor('.page-head h1', 'Tus proyectos');
  assert.equal(await driver.text('.tab.on'), 'Proyectos');
  assert.match(await driver.text('.user-btn'), /^LF\s*Lucía$/);
  // nothing of demo's page is left: her open panel, her count of requests
  assert.equal(await driver.run("return document.querySelectorAll('.panel, .run-detail, .tab .count').length;"), 0);
  await shot('22-otra-cuenta');
  await driver.click('[data-act="view-reviews"]');
  await driver.waitFor('.reviews .section-title');
  assert.deepEqual(await driver.run("return [...document.querySelectorAll('.reviews > *')].map((e) => e.textContent);"),
    ['Esperan tu aprobación', 'No tienes nada pendiente de revisar.', 'Tus solicitudes',
      await driver.run("return document.querySelector('.reviews .pulls').textContent;")]);
  assert.match(await driver.text('.reviews .pulls'), /^Nueva portada con las fotos del equipo/);
});
