// The sign-in view, and the card shown when the window could not start.
import { errText, invoke } from './bridge.js';
import { esc } from './format.js';
import { ic } from './icons.js';
import { render } from './render.js';
import { $, app, appVersion, state } from './state.js';
import { brisoldeLogo } from './theme.js';

function foot() {
  return `<div class="login-foot"><img src="${esc(brisoldeLogo())}" alt="Brisolde">`
    + `<span class="small muted">${appVersion()}</span></div>`;
}

const BRAND = '<div class="brand"><img src="logo.svg" alt="">Quenvar</div>';

// The fields carry data-keep: a repaint while the user types (an update
// notice, a theme change) hands their text over to the new form.
export function renderLogin() {
  const { busy, error } = state.signin;
  app.innerHTML = '<main class="login"><div class="login-card">'
    + BRAND
    + '<p class="lead">Entra con tu usuario para empezar.</p>'
    + '<form id="login-form">'
    + '<label>Usuario<input name="username" autocomplete="username" required data-keep></label>'
    + '<label>Contraseña<input type="password" name="password" autocomplete="current-password" required data-keep></label>'
    + `<p class="error" id="login-error">${esc(error)}</p>`
    + `<button type="submit" class="primary"${busy ? ' disabled' : ''}>${busy ? 'Conectando…' : 'Conectar'}</button>`
    + '</form>'
    + '<p class="hint">Tu contraseña no se guarda: Quenvar crea un acceso propio y lo guarda protegido en el llavero del sistema.</p>'
    + foot()
    + '</div></main>';
  $('#login-form').addEventListener('submit', signIn);
}

async function signIn(ev) {
  ev.preventDefault();
  if (state.signin.busy) return;
  const form = ev.currentTarget;
  // as typed: a name or password with blanks around it is sent with them
  const username = form.elements.username.value;
  const password = form.elements.password.value;
  state.signin = { busy: true, error: '' };
  render();
  try {
    state.session = await invoke('login', { username, password });
    state.projects = await invoke('list_projects');
  } catch (e) {
    const text = errText(e);
    state.signin = { busy: false, error: state.session ? '' : text };
    if (!state.session) {
      render();
      return;
    }
    // Signed in, but the list did not come: say so where the user is looking;
    // the next repaint shows the (empty) project list of the new session.
    const line = $('#login-error');
    const button = $('#login-form button[type=submit]');
    if (line) line.textContent = text;
    if (button) {
      button.disabled = false;
      button.textContent = 'Conectar';
    }
    return;
  }
  state.signin = { busy: false, error: '' };
  render();
}

// What the window shows when its start failed: the program's own sentence and
// a way to try again, instead of an empty window.
export function renderStartFailure() {
  app.innerHTML = '<main class="login"><div class="login-card start-failure">'
    + BRAND
    + '<p class="lead">No se ha podido abrir Quenvar.</p>'
    + `<p class="error" id="start-error">${esc(state.startError)}</p>`
    + `<button class="primary" data-act="retry-start">${ic('refresh')}Reintentar</button>`
    + foot()
    + '</div></main>';
}
