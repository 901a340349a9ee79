// The built windowed program driven through WebKitWebDriver (W3C WebDriver
// over HTTP), as a user's clicks would reach it: the page served from
// quenvar://app/ with its security policy, commands invoked through the real
// bridge, navigation away from the program refused, a screenshot kept.
// Usage: node webdriver_test.mjs PROGRAM WEBKIT_WEBDRIVER OUTPUT_FOLDER
import { existsSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { Driver, until } from '../e2e/webdriver.mjs';

const [program, driverProgram, outputFolder] = process.argv.slice(2);
const testPage = 'quenvar://app/test/index.html';
const policy = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self'";

let driver;
let session;

const call = (method, route, body) => driver.call(method, route, body);
const inSession = (method, route, body) => call(method, `/session/${session}${route}`, body);
const run = (script, args = []) => inSession('POST', '/execute/sync', { script, args });
// `script` is the body of an async function; its result comes back.
const runAsync = (script, args = []) =>
  inSession('POST', '/execute/async', {
    script: `const done = arguments[arguments.length - 1];
             (async () => { ${script} })().then(done, (e) => done({ thrown: String(e) }));`,
    args,
  });

before(async () => {
  driver = await Driver.start(driverProgram);
  await startSession();
});

async function startSession() {
  const created = await call('POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: program, args: ['--automation'] } } },
  });
  session = created.sessionId;
  await inSession('POST', '/timeouts', { script: 20000, pageLoad: 20000 });
}

after(async () => {
  if (session) await call('DELETE', `/session/${session}`).catch(() => {});
  driver?.child.kill();
});

// Taken once the page has painted what it holds: the driver's picture is the
// last frame shown, which may lag behind the last change.
async function saveScreenshot(name) {
  await runAsync('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return null;');
  const png = await inSession('GET', '/screenshot');
  writeFileSync(path.join(outputFolder, name), Buffer.from(png, 'base64'));
  return png;
}

test('the window starts on the page of its own origin', async () => {
  assert.equal(await inSession('GET', '/url'), 'quenvar://app/index.html');
  // The page of web/ paints its first view through the bridge: nobody has
  // signed in in this fresh profile, so it is the sign-in card.
  assert.equal(await run("return document.getElementById('app') !== null;"), true, 'la página tiene su vista');
  const lead = () => run("return document.querySelector('#app .login-card .lead')?.textContent ?? null;");
  await until(async () => (await lead()) !== null, 'primera vista');
  assert.equal(await lead(), 'Entra con tu usuario para empezar.');
  assert.equal(await run("return document.querySelector('#login-form button[type=submit]').textContent;"), 'Conectar');
  await saveScreenshot('quenvar-app-inicio.png');
  await inSession('POST', '/url', { url: testPage });
  await until(async () => (await run("return document.body.dataset.ready === 'yes';")) === true, 'página de prueba');
  assert.equal(await inSession('GET', '/url'), testPage);
  assert.equal(await run('return window.isSecureContext && location.origin;'), 'quenvar://app');
});

test('page files carry the security policy; unknown paths answer 404', async () => {
  const seen = await runAsync(`
    const page = await fetch('/test/index.html');
    const missing = await fetch('/no-existe.js');
    return [page.status, page.headers.get('content-security-policy'), missing.status];`);
  assert.deepEqual(seen, [200, policy, 404]);
});

test('an inline script and an inline handler do not run', async () => {
  const seen = await runAsync(`
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
    const holder = document.createElement('div');
    holder.innerHTML = '<img id="roto" src="data:,nada" onerror="window.__handler = 1">';
    document.body.append(holder);
    await new Promise((done) => document.getElementById('roto').addEventListener('error', done));
    const script = document.createElement('script');
    script.textContent = 'window.__script = 1;';
    document.body.append(script);
    await new Promise((done) => setTimeout(done, 0));
    return [window.__handler ?? null, window.__script ?? null, violations.length > 0];`);
  assert.deepEqual(seen, [null, null, true]);
});

test('commands answer through the real bridge', async () => {
  const info = await runAsync("return await window.quenvar.invoke('app_info');");
  assert.equal(info.os, 'linux');
  assert.equal(info.version, '1.0.12');
  const refused = await runAsync(`
    try { await window.quenvar.invoke('nope'); return 'answered'; }
    catch (e) { return [e.message, String(e)]; }`);
  assert.deepEqual(refused, ['Command nope not found', 'Command nope not found']);
});

test('the page cannot leave its origin nor open windows', async () => {
  await run("window.__sigue = 'aquí'; location.href = 'https://example.org/'; return null;");
  const link = "const a = document.createElement('a'); a.href = 'https://example.org/'; a.target = '_blank';" +
    'document.body.append(a); a.click(); return null;';
  await run(link);
  // Another command after both attempts still finds the same document.
  await runAsync("await window.quenvar.invoke('get_settings').catch(() => null); return null;");
  assert.equal(await run('return window.__sigue;'), 'aquí');
  assert.equal(await inSession('GET', '/url'), testPage);
  assert.equal((await inSession('GET', '/window/handles')).length, 1);
});

test('a screenshot of the window', async () => {
  const png = await saveScreenshot('quenvar-app-ventana.png');
  assert.ok(png.length > 1000);
});

test('quit_app ends the program', async () => {
  // Kept for the next start (see below).
  await run("localStorage.setItem('qv.theme', 'dark'); return null;");
  // The program may end before the driver has the script's answer: the
  // answer is not what this test checks, the end of the program is.
  await run("window.quenvar.invoke('quit_app'); return null;").catch(() => {});
  await until(async () => {
    try {
      await inSession('GET', '/url');
      return false;
    } catch {
      return true;
    }
  }, 'el programa termina');
  await call('DELETE', `/session/${session}`).catch(() => {});
  session = undefined;
});

test('the page keeps its local storage in the user data folder across starts', async () => {
  await startSession();
  assert.equal(await run("return localStorage.getItem('qv.theme');"), 'dark');
  const webData = path.join(process.env.XDG_DATA_HOME, 'Brisolde', 'Quenvar', 'webview');
  assert.ok(existsSync(webData), webData);
});
