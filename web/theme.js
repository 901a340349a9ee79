// The colour theme and the web view's local storage.

export const THEME_KEY = 'qv.theme';
const DARK_QUERY = '(prefers-color-scheme: dark)';

export function storageGet(key) {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function storageSet(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // a storage that cannot be written keeps what it had
  }
}

// Removing the theme choice is how the page goes back to following the system.
export function storageRemove(key) {
  try {
    window.localStorage.removeItem(key);
  } catch {
    // as above
  }
}

function hasMediaQueries() {
  return typeof window.matchMedia === 'function';
}

export function systemTheme() {
  return hasMediaQueries() && window.matchMedia(DARK_QUERY).matches ? 'dark' : 'light';
}

function storedChoice() {
  const choice = storageGet(THEME_KEY);
  return typeof choice === 'string' && choice !== '' ? choice : null;
}

// A stored choice is put on the root unchanged, whatever it says.
export function applyTheme() {
  document.documentElement.setAttribute('data-theme', storedChoice() ?? systemTheme());
}

export function isDark() {
  return document.documentElement.getAttribute('data-theme') === 'dark';
}

export function brisoldeLogo() {
  return isDark() ? 'brisolde-blanco.png' : 'brisolde-negro.png';
}

// Follows the system's light or dark mode while the user has chosen nothing;
// `repaint` is called after the theme changed.
export function followSystemTheme(repaint) {
  if (!hasMediaQueries()) return;
  const query = window.matchMedia(DARK_QUERY);
  const onChange = () => {
    if (storedChoice() !== null) return;
    applyTheme();
    repaint();
  };
  if (typeof query.addEventListener === 'function') query.addEventListener('change', onChange);
  else if (typeof query.addListener === 'function') query.addListener(onChange);
}
