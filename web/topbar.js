// The bar above the signed-in views, with the update banner under it.
import { esc, initials } from './format.js';
import { ic } from './icons.js';
import { isDark } from './theme.js';
import { appVersion, refreshHint, state } from './state.js';

export function updateBanner() {
  const u = state.update;
  if (!u) return '';
  if (u.state === 'error') {
    return `<div class="update-banner error">${ic('info')}<span>${esc(u.message)}</span>`
      + '<button class="ghost" data-act="dismiss-update">Cerrar</button></div>';
  }
  const downloading = u.state === 'downloading' && typeof u.percent === 'number';
  const percent = downloading ? ` ${esc(u.percent)} %` : '';
  const progress = downloading
    ? `<span class="bar"><span style="width:${Math.max(0, Math.min(100, u.percent))}%"></span></span>`
    : '<span class="spinner"></span>';
  return `<div class="update-banner">${ic('download')}`
    + `<span><b>${esc(u.message)}${percent}</b> Quenvar se cerrará y se volverá a abrir solo.</span>${progress}</div>`;
}

function connection() {
  const offline = state.projects.some((p) => p.status && p.status.online === false);
  return `<div class="conn" title="${esc(refreshHint())}">`
    + `<span class="live${offline ? ' off' : ''}"></span><span>${offline ? 'Sin conexión' : 'Conectado'}</span></div>`;
}

function userMenu() {
  const s = state.session ?? {};
  const name = s.fullName || s.username || '';
  const first = name.split(' ')[0];
  const menu = state.menuOpen
    ? '<div class="menu">'
      + `<div class="who"><b>${esc(name)}</b><span class="small muted">${esc(s.username)}</span></div>`
      + `<button data-act="settings">${ic('gear')}Ajustes</button>`
      + `<button data-act="logout">${ic('logout')}Cerrar sesión</button>`
      + `<button data-act="quit">${ic('power')}Salir de Quenvar</button>`
      + `<div class="small muted menu-foot">${appVersion()}</div>`
      + '</div>'
    : '';
  return '<div class="user-menu">'
    + `<button class="user-btn" data-act="user-menu" title="Tu cuenta">`
    + `<span class="avatar">${esc(initials(name))}</span><span>${esc(first)}</span>${ic('chevron')}</button>`
    + `${menu}</div>`;
}

export function topbar() {
  const reviewsOn = state.view === 'reviews' || state.view === 'detail';
  const count = state.pendingCount > 0 ? `<span class="count">${esc(state.pendingCount)}</span>` : '';
  const dark = isDark();
  return '<header class="topbar">'
    + `<div class="brand" title="Quenvar"><img src="logo.svg" alt="">Quenvar</div>`
    + '<nav class="tabs">'
    + `<button class="tab${state.view === 'projects' ? ' on' : ''}" data-act="view-projects">Proyectos</button>`
    + `<button class="tab${reviewsOn ? ' on' : ''}" data-act="view-reviews">Revisiones${count}</button>`
    + '</nav>'
    + connection()
    + '<div class="spacer"></div>'
    + '<div class="head-actions">'
    + `<button class="icon" data-act="refresh-all" title="${esc(`Comprobar ahora. ${refreshHint()}`)}">${ic('refresh')}</button>`
    + `<button class="icon" data-act="settings" title="Ajustes">${ic('gear')}</button>`
    + `<button class="icon" data-act="theme" title="${dark ? 'Tema claro' : 'Tema oscuro'}">${ic(dark ? 'sun' : 'moon')}</button>`
    + userMenu()
    + '</div>'
    + '</header>'
    + updateBanner();
}
