// Review requests and their details as the program gives them.

export const user = (login, fullName = '') => ({ login, fullName });

export function request(owner, repo, number, extra = {}) {
  return { owner, repo, number, title: `Solicitud ${number}`, author: user('luis', 'Luis Pérez'), updated: '2026-03-04T08:30:00Z', ...extra };
}

// A unified diff of three files: a change, a new file and a deleted one.
export const DIFF = [
  'diff --git a/informe.md b/informe.md',
  'index 1111111..2222222 100644',
  '--- a/informe.md',
  '+++ b/informe.md',
  '@@ -1,3 +1,3 @@',
  ' uno',
  '-dos',
  '+DOS',
  ' tres',
  'diff --git a/nuevo.txt b/nuevo.txt',
  'new file mode 100644',
  '--- /dev/null',
  '+++ b/nuevo.txt',
  '@@ -0,0 +1 @@',
  '+hola',
  'diff --git a/viejo.txt b/viejo.txt',
  'deleted file mode 100644',
  '--- a/viejo.txt',
  '+++ /dev/null',
  '@@ -1 +0,0 @@',
  '-adiós',
  '',
].join('\n');

// A diff of n small files.
export function diffOf(n) {
  return Array.from({ length: n }, (_, i) => `diff --git a/f${i}.txt b/f${i}.txt\n--- a/f${i}.txt\n+++ b/f${i}.txt\n@@ -1 +1 @@\n-a\n+b\n`).join('');
}

export function pull(extra = {}) {
  return {
    number: 5, title: 'Reordenar el índice', body: '', author: user('luis', 'Luis Pérez'), head: 'mejora-indice', headSha: 'abc',
    base: 'main', state: 'open', merged: false, mergeable: true, url: 'https://git.example/equipo/informes/pulls/5',
    created: '2026-03-04T08:30:00Z', updated: '2026-03-04T09:00:00Z', requested: [], ...extra,
  };
}

export function detail(extra = {}, pullExtra = {}) {
  return {
    pull: pull(pullExtra), reviews: [], approvals: 0, required: 1, changesRequested: false, canMerge: true,
    isAuthor: false, diff: DIFF, diffTruncated: false, ...extra,
  };
}

export const verdict = (login, state, body = '', extra = {}) => ({
  user: user(login), state, body, submitted: '2026-03-04T10:15:00Z', stale: false, dismissed: false, ...extra,
});
