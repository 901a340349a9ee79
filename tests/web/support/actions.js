// Actions, runs and jobs as the program gives them, for the panel's tests.

export const input = (name, extra = {}) => ({ name, description: '', required: false, default: '', kind: 'string', options: [], ...extra });

export const ACTIONS = [
  {
    file: 'informe.yml',
    name: 'Generar informe',
    description: 'Crea el PDF del trimestre.',
    danger: false,
    inputs: [
      input('Versión', { required: true }),
      input('formato', { description: 'Formato de salida', required: true, default: 'docx', kind: 'choice', options: ['pdf', 'docx'] }),
      input('version', { default: 'zeta', kind: 'choice', options: ['alfa', 'beta'] }),
      input('borrador', { description: 'Marcar como borrador', default: 'true', kind: 'boolean' }),
      input('titulo', { description: 'Título de la portada', default: ' Hola ' }),
    ],
  },
  { file: 'limpiar.yml', name: 'Eliminar temporales', description: '', danger: true, inputs: [] },
];

export const VERSIONS = ['1.2.0', '1.1.0', '1.0.0'];

export function run(id, extra = {}) {
  return {
    id, title: `Ejecución ${id}`, workflow: 'informe.yml', version: '1.2.0', status: 'completed', conclusion: 'success',
    url: `https://git.example/equipo/informes/actions/runs/${id}`, started: '2026-03-05T09:00:00Z', ...extra,
  };
}

export function job(id, extra = {}) {
  return {
    id, name: `Trabajo ${id}`, status: 'completed', conclusion: 'success',
    started: '2026-03-05T09:00:00Z', completed: '2026-03-05T09:00:42Z', steps: [], ...extra,
  };
}

export const step = (name, extra = {}) => ({
  name, status: 'completed', conclusion: 'success', started: '2026-03-05T09:00:00Z', completed: '2026-03-05T09:00:03Z', ...extra,
});

// Replies that open a panel at once.
export function panelReplies(runs = [run(1)], extra = {}) {
  return {
    list_actions: { value: ACTIONS },
    list_versions: { value: VERSIONS },
    list_runs: { value: runs },
    ...extra,
  };
}
