// The test page: it takes the bridge as the real page does, records every
// event it receives in window.__events and shows what it has seen.
const { invoke, listen } = window.quenvar;

window.__events = [];
const shown = document.getElementById('eventos');
const state = document.getElementById('estado');

await listen('projects-changed', (event) => {
  window.__events.push(event);
  const item = document.createElement('li');
  item.textContent = `${event.event}: ${JSON.stringify(event.payload)}`;
  shown.append(item);
});

try {
  const info = await invoke('app_info');
  state.textContent = `Puente listo: Quenvar ${info.version} en ${info.os}`;
} catch (e) {
  state.textContent = `Puente con error: ${e}`;
}
document.body.dataset.ready = 'yes';
