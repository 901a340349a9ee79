// The one modal window that every dialog uses, and the yes-or-no question.
import { esc } from './format.js';
import { modalRoot } from './state.js';

export function closeModal() {
  modalRoot.replaceChildren();
}

// Wires the close buttons (data-close) found in root; dialogs that rewrite
// their markup call it again for the new buttons.
export function wireClose(root) {
  for (const el of root.querySelectorAll('[data-close]')) el.addEventListener('click', closeModal);
}

// Shows the markup in a new window, replacing any window that was open, and
// gives the backdrop element.
export function openModal(html) {
  const backdrop = document.createElement('div');
  backdrop.className = 'backdrop';
  backdrop.innerHTML = html;
  modalRoot.replaceChildren(backdrop);
  backdrop.addEventListener('mousedown', (ev) => {
    if (ev.target === backdrop) closeModal();
  });
  wireClose(backdrop);
  const first = backdrop.querySelector('input, select, textarea, button.primary');
  if (first) first.focus();
  return backdrop;
}

// Escape closes the window at any time.
export function watchEscape() {
  document.addEventListener('keydown', (ev) => {
    if (ev.key === 'Escape') closeModal();
  });
}

// Gives true for the confirming button, false for "Cancelar". Closing the
// window in any other way gives no answer: the flow that asked goes no further.
// `text` is markup: callers escape what they insert.
export function confirmDialog(title, text, okLabel, danger = false) {
  return new Promise((resolve) => {
    const root = openModal('<div class="modal">'
      + `<h2>${esc(title)}</h2><p>${text}</p>`
      + '<div class="modal-actions">'
      + '<button class="ghost" data-close data-answer="no">Cancelar</button>'
      + `<button class="${danger ? 'danger solid' : 'primary'}" data-answer="yes">${esc(okLabel)}</button>`
      + '</div></div>');
    root.querySelector('[data-answer="no"]').addEventListener('click', () => resolve(false));
    root.querySelector('[data-answer="yes"]').addEventListener('click', () => {
      closeModal();
      resolve(true);
    });
  });
}
