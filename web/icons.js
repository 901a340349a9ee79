// The page's stroke icons, drawn on a 24 x 24 grid; the style sheet paints
// their lines in the current text colour.

const ICONS = {
  gear: '<path d="M19.4 10.4L21.9 10.6L21.9 13.4L19.4 13.6L18.4 16.1L20 18L18 20L16.1 18.4L13.6 19.4L13.4 21.9L10.6 21.9L10.4 19.4L7.9 18.4L6 20L4 18L5.6 16.1L4.6 13.6L2.1 13.4L2.1 10.6L4.6 10.4L5.6 7.9L4 6L6 4L7.9 5.6L10.4 4.6L10.6 2.1L13.4 2.1L13.6 4.6L16.1 5.6L18 4L20 6L18.4 7.9Z"/><circle cx="12" cy="12" r="3"/>',
  moon: '<path d="M20 14.5A8.5 8.5 0 1 1 9.5 4a6.8 6.8 0 0 0 10.5 10.5z"/>',
  sun: '<circle cx="12" cy="12" r="4"/><path d="M12 2.5v2M12 19.5v2M2.5 12h2M19.5 12h2M5.3 5.3l1.4 1.4M17.3 17.3l1.4 1.4M5.3 18.7l1.4-1.4M17.3 6.7l1.4-1.4"/>',
  refresh: '<path d="M20 11a8 8 0 0 0-14.3-4.9M4 13a8 8 0 0 0 14.3 4.9"/><path d="M5 2.8v3.6h3.6M19 21.2v-3.6h-3.6"/>',
  plus: '<path d="M12 5v14M5 12h14"/>',
  folder: '<path d="M3 7.5A2 2 0 0 1 5 5.5h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z"/>',
  open: '<path d="M3 18V7a2 2 0 0 1 2-2h4l2 2h6a2 2 0 0 1 2 2v1.5"/><path d="M3 18l2.6-6.4A1.5 1.5 0 0 1 7 10.5h13.4a1 1 0 0 1 .9 1.4L19 18.3a1.5 1.5 0 0 1-1.4.9H4a1 1 0 0 1-1-1.2z"/>',
  trash: '<path d="M4 7h16M9.5 7V4.5h5V7M6 7l1 13h10l1-13M10 11v5.5M14 11v5.5"/>',
  logout: '<path d="M10 4H6a2 2 0 0 0-2 2v12a2 2 0 0 0 2 2h4M15 8l4 4-4 4M9.5 12H19"/>',
  power: '<path d="M12 3v8.5M7.2 6.4a7.5 7.5 0 1 0 9.6 0"/>',
  chevron: '<path d="M6 9.5l6 6 6-6"/>',
  help: '<circle cx="12" cy="12" r="9"/><path d="M9.6 9.4a2.5 2.5 0 1 1 3.4 2.4c-.6.3-1 .8-1 1.5v.7M12 17.2v.1"/>',
  play: '<path d="M8 5.2v13.6L19 12z"/>',
  layers: '<path d="M12 3.5l9 4.5-9 4.5-9-4.5z"/><path d="M3 12l9 4.5 9-4.5M3 16l9 4.5 9-4.5"/>',
  upload: '<path d="M4 15v3.5A1.5 1.5 0 0 0 5.5 20h13a1.5 1.5 0 0 0 1.5-1.5V15M12 15.5V4M7 8.8L12 4l5 4.8"/>',
  download: '<path d="M4 15v3.5A1.5 1.5 0 0 0 5.5 20h13a1.5 1.5 0 0 0 1.5-1.5V15M12 4v11.5M7 10.7l5 4.8 5-4.8"/>',
  sliders: '<path d="M4 6h3M11 6h9M4 12h9M17 12h3M4 18h1M9 18h11"/><circle cx="9" cy="6" r="2"/><circle cx="15" cy="12" r="2"/><circle cx="7" cy="18" r="2"/>',
  palette: '<path d="M12 3a9 9 0 1 0 0 18c1.1 0 1.7-.8 1.7-1.6 0-.5-.2-.9-.5-1.2-.3-.4-.5-.7-.5-1.2 0-.9.7-1.6 1.6-1.6H16a5 5 0 0 0 5-5C21 6.3 17 3 12 3z"/><circle cx="7.5" cy="11" r="1"/><circle cx="9.5" cy="7" r="1"/><circle cx="14.5" cy="7" r="1"/>',
  info: '<circle cx="12" cy="12" r="9"/><path d="M12 11v5.5M12 7.8v.1"/>',
};

// An inline image of the named icon; an unknown name gives an empty image.
export function ic(name) {
  return `<svg class="i" viewBox="0 0 24 24" aria-hidden="true">${ICONS[name] ?? ''}</svg>`;
}

export const ICON_NAMES = Object.keys(ICONS);
