// The page's entry: theme, program events, the first commands, the first paint.
import { installHandlers } from './actions.js';
import { invoke, listen } from './bridge.js';
import { callHook } from './hooks.js';
import { watchEscape } from './modal.js';
import { scheduleRender, watchTyping } from './render.js';
import { startSession } from './start.js';
import { state } from './state.js';
import { applyTheme, followSystemTheme } from './theme.js';
// The larger features (project panel and runs, conflict, work-version,
// review-request and publish dialogs, reviews views) are modules of their own
// that register their entry points in hooks.js; importing one here is all it
// takes to plug it in.
import './conflicts.js';
import './panel.js';
import './runs.js';
import './run-dialog.js';
import './branches.js';
import './review-request.js';
import './publish.js';
import './reviews.js';
import './review-detail.js';

// What the program announces. Every repaint it causes waits while the user
// types in a field of the view, so typed text and the cursor stay put.
const EVENTS = [
  ['projects-changed', (projects) => {
    state.projects = Array.isArray(projects) ? projects : [];
    if (state.view === 'projects') scheduleRender();
  }],
  ['update-status', (status) => {
    state.update = status ?? null;
    scheduleRender();
  }],
  ['runs-changed', (id) => {
    if (state.open.has(id)) callHook('loadRuns', id);
  }],
  ['reviews-changed', (count) => {
    const n = Number(count) || 0;
    if (n === state.pendingCount) return;
    state.pendingCount = n;
    if (state.view !== 'detail') scheduleRender();
  }],
];

async function init() {
  applyTheme();
  for (const [event, handler] of EVENTS) {
    try {
      await listen(event, handler);
    } catch {
      // a missing event only means the page hears less; the start goes on
    }
  }
  try {
    state.appInfo = await invoke('app_info');
    state.settings = await invoke('get_settings');
  } catch {
    // without version or settings the page simply does not show them
  }
  await startSession();
}

installHandlers();
watchTyping();
watchEscape();
followSystemTheme(scheduleRender);
init();
