// A small W3C WebDriver client for WebKitWebDriver (plain fetch, no package):
// starts the driver, opens a session on the built windowed program started
// with --automation, and offers what a user does: find, click, type, read,
// wait for a state, take a screenshot.
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import net from 'node:net';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

export const freePort = () =>
  new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });

const pause = (ms) => new Promise((done) => setTimeout(done, ms));

// Polls `condition` (every 100 ms) until it gives a truthy value, which it
// returns; fails with `what` after `limitMs`.
export async function until(condition, what, limitMs = 30000) {
  const giveUp = Date.now() + limitMs;
  let last;
  for (;;) {
    try {
      const value = await condition();
      if (value) return value;
    } catch (e) {
      last = e;
    }
    if (Date.now() > giveUp) throw new Error(`no llegó: ${what}${last ? ` (${last.message})` : ''}`);
    await pause(100);
  }
}

export class Driver {
  constructor(base, child) {
    this.base = base;
    this.child = child;
    this.session = null;
  }

  // Starts WebKitWebDriver on a free port with `env` (which the program it
  // starts inherits) and waits until it is ready. The free port is only free
  // until another process takes it: a driver that could not listen on it ends
  // at once, and whatever answers there instead is not ours. Only a driver
  // still running when the port answers counts.
  static async start(driverProgram, env = process.env) {
    for (let attempt = 1; ; attempt++) {
      const port = await freePort();
      const child = spawn(driverProgram, [`--port=${port}`], { stdio: ['ignore', 'inherit', 'inherit'], env });
      let ended = false;
      child.once('exit', () => {
        ended = true;
      });
      const driver = new Driver(`http://127.0.0.1:${port}`, child);
      await until(async () => ended || (await driver.call('GET', '/status')).ready === true, 'WebKitWebDriver listo');
      if (!ended) return driver;
      if (attempt === 3) throw new Error('WebKitWebDriver no pudo escuchar en ningún puerto');
    }
  }

  async call(method, route, body) {
    const response = await fetch(`${this.base}${route}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await response.json();
    if (!response.ok) {
      const error = new Error(`${method} ${route}: ${answer.value?.error} ${answer.value?.message}`);
      error.webdriver = answer.value;
      throw error;
    }
    return answer.value;
  }

  // Starts the program and attaches to its window.
  async open(program) {
    const created = await this.call('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: program, args: ['--automation'] } } },
    });
    this.session = created.sessionId;
    await this.in('POST', '/timeouts', { script: 60000, pageLoad: 30000, implicit: 0 });
  }

  in(method, route, body) {
    return this.call(method, `/session/${this.session}${route}`, body);
  }

  run(script, args = []) {
    return this.in('POST', '/execute/sync', { script, args });
  }

  // `script` is the body of an async function; its result comes back.
  runAsync(script, args = []) {
    return this.in('POST', '/execute/async', {
      script: `const done = arguments[arguments.length - 1];
               (async () => { ${script} })().then(done, (e) => done({ thrown: String(e) }));`,
      args,
    });
  }

  async find(css) {
    const found = await this.in('POST', '/element', { using: 'css selector', value: css });
    return found[ELEMENT];
  }

  // Waits until an element matching `css` exists (and, when `text` is given,
  // one whose text includes it), then gives its reference.
  waitFor(css, text, limitMs) {
    return until(async () => {
      const all = await this.in('POST', '/elements', { using: 'css selector', value: css });
      for (const el of all) {
        if (text === undefined) return el[ELEMENT];
        const seen = await this.in('GET', `/element/${el[ELEMENT]}/text`);
        if (seen.includes(text)) return el[ELEMENT];
      }
      return null;
    }, `${css}${text ? ` «${text}»` : ''}`, limitMs);
  }

  // A user's click on the first element matching `css` (with `text`), once
  // it is enabled. The element is looked for again on every try: a repaint
  // of the page replaces it with a new one.
  async click(css, text) {
    await until(async () => {
      const el = await this.waitFor(css, text);
      if (!(await this.run('const e = arguments[0]; return !e.disabled;', [{ [ELEMENT]: el }]))) return false;
      await this.in('POST', `/element/${el}/click`, {});
      return true;
    }, `${css}${text ? ` «${text}»` : ''} habilitado`);
  }

  // Clearing a field takes the focus from it for a moment, which lets a
  // repaint held back while the user types happen and replace the field: the
  // field is then looked for again and typed into anew, as a user would.
  async type(css, text) {
    await until(async () => {
      const el = await this.waitFor(css);
      try {
        await this.in('POST', `/element/${el}/clear`, {});
        await this.in('POST', `/element/${el}/value`, { text });
        return true;
      } catch (e) {
        if (/stale element/i.test(String(e?.message ?? e))) return false;
        throw e;
      }
    }, `${css} escrito`);
  }

  // A repaint between finding the element and reading it replaces it: it is
  // then looked for again.
  async text(css) {
    const read = await until(async () => {
      const el = await this.find(css);
      return { text: await this.in('GET', `/element/${el}/text`) };
    }, `texto de ${css}`);
    return read.text;
  }

  // Taken once the page has painted what it holds now: the driver's picture
  // is the last frame shown, which may lag behind the last change.
  async screenshot(file) {
    await this.runAsync('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return null;');
    const png = await this.in('GET', '/screenshot');
    writeFileSync(file, Buffer.from(png, 'base64'));
    return png;
  }

  async close() {
    if (this.session) {
      // The program ends without answering; its window goes with it.
      await this.run("window.quenvar.invoke('quit_app'); return null;").catch(() => {});
      await until(async () => {
        try {
          await this.in('GET', '/url');
          return false;
        } catch {
          return true;
        }
      }, 'el programa termina', 15000).catch(() => {});
      await this.call('DELETE', `/session/${this.session}`).catch(() => {});
      this.session = null;
    }
    this.child?.kill();
  }
}
