// Who is signed in and what they have: the part of the page's start that
// can fail. A failure shows the program's sentence with "Reintentar" instead
// of leaving the window empty.
import { errText, invoke } from './bridge.js';
import { render } from './render.js';
import { state, toast } from './state.js';

export async function startSession() {
  try {
    state.session = (await invoke('get_session')) ?? null;
    if (state.session) state.projects = await invoke('list_projects');
  } catch (e) {
    state.startError = errText(e);
    render();
    return;
  }
  state.startError = null;
  if (state.session) {
    // Without the count the list still works: the tab shows it when the
    // program next announces it.
    try {
      state.pendingCount = Number(await invoke('pending_count')) || 0;
    } catch (e) {
      toast(errText(e), 'error');
    }
  }
  render();
}
