// One chromium for a test file, talking to a stub program whose replies the
// test chooses.
//
// Opening a page in a new browser context starts new renderer processes, and
// that is most of a page test's processor time (seconds per page on a virtual
// machine, where every process start pays for its page tables). So a file
// keeps one page and each test loads the page into it afresh: its own stub and
// replies, cleared storage, its own viewport and colour scheme. The browser is
// told to keep a reload in the same renderer process (no back-forward cache,
// no new browsing instance per navigation). A test that drives fake timers
// gets a context of its own, as timers stay with the context they were
// installed in; so does a test that opens a second page while one is open.
// A test that only needs the page's clock to read a given time (`at`) shares
// a second page, whose clock is set anew before each load and runs on.
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';
import { startServer } from './server.js';
import { installStub } from './stub-bridge.js';

const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--disable-features=BackForwardCache,ProactivelySwapBrowsingInstance,RenderDocument'];
const CONTEXT = { timezoneId: 'Europe/Madrid', locale: 'es-ES' };
const VIEWPORT = { width: 1100, height: 760 };

let browser;
let server;
// The pages reused by the file's tests, each with whether a test has it open:
// one without a clock, and one whose clock reads a time each test chooses.
const plain = { page: null, busy: false };
const timed = { page: null, busy: false };
let opened = 0;

// Installs the browser and the server for the calling test file.
export function usePage() {
  before(async () => {
    server = await startServer();
    browser = await chromium.launch({ executablePath: CHROMIUM, args: [...ARGS] });
  });
  after(async () => {
    await browser?.close();
    server?.close();
  });
}

// The slot's page, made on first use. A clock once installed stays with its
// context, so the timed page keeps one and only moves its time: the log of
// clock calls is replayed in each new document, so the time set just before
// a load is the time the page starts from.
async function sharedPage(slot, at) {
  if (!slot.page || slot.page.isClosed()) {
    const context = await browser.newContext({ ...CONTEXT, viewport: VIEWPORT });
    slot.page = await context.newPage();
    if (at) await slot.page.clock.install({ time: at });
  } else if (at) {
    await slot.page.clock.setSystemTime(at);
  }
  return slot.page;
}

export const SESSION = { url: 'https://git.example', username: 'ana', fullName: 'Ana María López' };
export const APP_INFO = { version: '1.0.12', commit: 'abc1234', built: 0, os: 'linux' };
export const SETTINGS = { refreshMinutes: 5, refreshChoices: [0, 1, 2, 5, 10, 15, 30] };

// Replies of a signed-in start; `replies` adds to or replaces them.
export function signedIn(projects = [], replies = {}) {
  return {
    app_info: { value: APP_INFO },
    get_settings: { value: SETTINGS },
    get_session: { value: SESSION },
    list_projects: { value: projects },
    pending_count: { value: 0 },
    ...replies,
  };
}

// Opens the page. Options: replies, storage (local-storage entries set before
// the page loads; null removes), colorScheme, clock (install fake timers the
// test drives, from clockTime), at (the time the page's clock reads when it
// loads, running on from there; the test must not drive that clock),
// viewport, wrapEvents (events arrive as {event, payload}), waitFor (a
// selector that shows the start has painted; default "#app > *").
export async function openPage(opts = {}) {
  // fake timers the test drives take the place of a set time
  const at = opts.clock ? null : opts.at;
  const slot = at ? timed : plain;
  const reuse = !opts.clock && !slot.busy;
  const viewport = opts.viewport ?? VIEWPORT;
  const colorScheme = opts.colorScheme ?? 'light';
  let page;
  let context = null;
  if (reuse) {
    slot.busy = true;
    page = await sharedPage(slot, at);
    const size = page.viewportSize();
    if (size?.width !== viewport.width || size?.height !== viewport.height) await page.setViewportSize(viewport);
    await page.emulateMedia({ colorScheme });
    // the last test's pointer would otherwise hover whatever lies under it now
    await page.mouse.move(0, 0);
  } else {
    context = await browser.newContext({ ...CONTEXT, viewport, colorScheme });
    page = await context.newPage();
    if (at) await page.clock.install({ time: at });
  }
  const errors = [];
  const onError = (e) => errors.push(String(e));
  page.on('pageerror', onError);
  let stub = null;
  // An open that fails hands the shared page back (its next user loads it
  // afresh) or closes its own context, and the test fails on the error.
  const release = async () => {
    page.off('pageerror', onError);
    if (context) {
      await context.close();
    } else {
      await stub?.dispose();
      slot.busy = false;
    }
  };
  try {
    if (opts.clock) await page.clock.install({ time: opts.clockTime ?? new Date('2026-03-05T10:07:00+01:00') });
    // `fresh` tells the stub to clear what an earlier test left in storage on
    // this open's first load (and only then: a reload within a test keeps it).
    stub = await page.addInitScript(installStub, {
      replies: opts.replies ?? signedIn(), storage: opts.storage, wrapEvents: opts.wrapEvents, fresh: `${process.pid}-${++opened}`,
    });
    await page.goto(`${server.url}index.html`);
    if (opts.waitFor !== false) await page.waitForSelector(opts.waitFor ?? '#app > *');
  } catch (e) {
    await release().catch(() => {});
    throw e;
  }
  const qv = {
    page,
    errors,
    // closing also fails the test when the page threw anything meanwhile
    close: async () => {
      await release();
      if (errors.length) throw new Error(`the page threw: ${errors.join(' | ')}`);
    },
    calls: (name) => page.evaluate((n) => window.__qv.calls.filter((c) => !n || c.name === n), name ?? null),
    names: () => page.evaluate(() => window.__qv.calls.map((c) => c.name)),
    emit: (event, payload) => page.evaluate(([e, p]) => window.__qv.emit(e, p), [event, payload]),
    reply: (replies) => page.evaluate((r) => Object.assign(window.__qv.replies, r), replies),
    settle: (name, outcome, last = false) => page.evaluate(([n, o, l]) => window.__qv.settle(n, o, l), [name, outcome, last]),
    pending: (name) => page.evaluate((n) => window.__qv.pending.filter((p) => p.name === n).length, name),
    toast: () => page.evaluate(() => {
      const t = document.getElementById('toast');
      return { text: t.textContent, kind: t.className, hidden: t.hidden };
    }),
    // stops the page's clock: from here on its timers run only through runFor.
    // The clock runs on while the time is read, so on a slow machine the
    // moment chosen may have passed already: then it reads the time again.
    pauseClock: async () => {
      for (;;) {
        const at = (await page.evaluate(() => Date.now())) + 1000;
        try {
          return await page.clock.pauseAt(at);
        } catch (e) {
          if (!String(e).includes('Cannot fast-forward to the past')) throw e;
        }
      }
    },
    module: (file, fn, ...args) => page.evaluate(async ([f, name, a]) => (await import(`/${f}`))[name](...a), [file, fn, args]),
  };
  return qv;
}

// A ProjectView; `status` null for a project still waiting for its first one.
export function project(id, status, extra = {}) {
  const [owner, repo] = id.split('/');
  return {
    id,
    name: extra.name ?? repo,
    owner,
    repo,
    cloneUrl: `https://git.example/${id}.git`,
    path: `/home/ana/proyectos/${repo}`,
    status: status === null ? null : {
      light: 'verde', branch: 'main', ahead: 0, behind: 0, changes: 0, published: true, online: true,
      summary: 'Todo al día.', defaultBranch: 'main', onDefault: true, baseAhead: 0, baseBehind: 0,
      version: '1.2.0', sinceVersion: 0, ...status,
    },
    review: extra.review ?? null,
  };
}

export function review(extra = {}) {
  return {
    number: 7, title: 'Mejora', state: 'open', headSha: 'abc', approvals: 0, required: 0,
    changesRequested: false, mergeable: true, canMerge: true, reviewers: [], ...extra,
  };
}
