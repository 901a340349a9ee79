// The program's side of the page, played in the page itself: defines
// window.quenvar before any page script runs. Each command answers from a
// table of replies: {value} answers at once, {error} fails with that text,
// {defer: true} waits until the test settles it. Every call is recorded.
export function installStub(config) {
  const replies = { ...config.replies };
  const qv = {
    calls: [],
    handlers: {},
    pending: [],
    replies,
    wrapEvents: !!config.wrapEvents,
    // settles the oldest waiting call of that command, or with last the newest
    settle(name, outcome, last = false) {
      const waiting = qv.pending.filter((p) => p.name === name);
      if (!waiting.length) throw new Error(`no pending call of ${name}`);
      const p = last ? waiting[waiting.length - 1] : waiting[0];
      qv.pending.splice(qv.pending.indexOf(p), 1);
      if ('error' in outcome) p.reject(outcome.error);
      else p.resolve(structuredClone(outcome.value));
    },
    emit(event, payload) {
      for (const h of qv.handlers[event] ?? []) h(qv.wrapEvents ? { event, payload } : payload);
    },
  };
  window.__qv = qv;
  window.quenvar = {
    invoke(name, args) {
      qv.calls.push({ name, args: structuredClone(args ?? {}) });
      const reply = qv.replies[name];
      if (!reply) return Promise.reject(`sin respuesta para ${name}`);
      if (reply.defer) return new Promise((resolve, reject) => qv.pending.push({ name, resolve, reject }));
      if ('error' in reply) return Promise.reject(reply.error);
      return Promise.resolve(structuredClone(reply.value));
    },
    listen(event, handler) {
      (qv.handlers[event] ??= []).push(handler);
      return Promise.resolve(() => {
        qv.handlers[event] = qv.handlers[event].filter((h) => h !== handler);
      });
    },
  };
  // A page reused from an earlier test starts with empty storage, as a new
  // one would; `fresh` names this open, so reloads within it keep what it set.
  if (config.fresh && sessionStorage.getItem('qv.test.open') !== config.fresh) {
    localStorage.clear();
    sessionStorage.clear();
    sessionStorage.setItem('qv.test.open', config.fresh);
  }
  if (config.storage) {
    for (const [k, v] of Object.entries(config.storage)) {
      if (v === null) localStorage.removeItem(k);
      else localStorage.setItem(k, v);
    }
  }
}
