// The server's health: whether its admin listener is on and, when it is,
// whether the server is ready to serve (the admin listener's /ready).
import { get } from '../api.js';
import { el, message } from '../util.js';

export default {
  title: 'Server health',
  async render({ figures }) {
    const health = await get('/authdata/health');
    figures(health);
    if (!health?.admin) {
      return message('The admin listener is off ([server] AdminPort), so no readiness is reported.', 'info');
    }
    const reasons = health.reasons ?? [];
    return el(
      'div',
      {},
      el('p', { class: `health ${health.ready ? 'ready' : 'unready'}` }, health.ready ? 'Ready.' : 'Not ready.'),
      reasons.length ? el('ul', {}, reasons.map((r) => el('li', {}, typeof r === 'string' ? r : JSON.stringify(r)))) : [],
    );
  },
};
