// Feed cover: stock, daily use and the days it lasts, with the feeds about
// to run out on top.
import { post, session } from '../api.js';
import { el, figure, message, table, today } from '../util.js';

const columns = [
  ['Feed', (f) => f.feed],
  ['Stock kg', (f) => figure(f.stock), true],
  ['Counted', (f) => f.countDate ?? '–'],
  ['Daily use kg', (f) => figure(f.actualDaily, 1), true],
  ['Planned daily kg', (f) => figure(f.plannedDaily, 1), true],
  ['Days of cover', (f) => figure(f.daysOfCover, 1), true],
  ['Planned days', (f) => figure(f.plannedDaysOfCover, 1), true],
  ['Runs out', (f) => f.runsOut ?? '–'],
];

export default {
  title: 'Feed cover',
  async render({ figures }) {
    const data = await post('/authdata/stock/projection', { parammaps: { pastureid: session.pasture(), date: today() } });
    const feeds = data?.feeds ?? [];
    const warnings = data?.warnings ?? [];
    figures({ date: data?.date, feeds: feeds.length, warnings: warnings.map((f) => f.feed) });

    const basis = el('p', {}, `Stock on ${data?.date}; daily use is the average of the last ${data?.days} days.`);
    const alarm = warnings.length
      ? el(
          'section',
          { class: 'warnings', role: 'alert' },
          el('h2', {}, `Less than ${data?.warnDays} days of cover`),
          table(columns, warnings),
        )
      : message(`Every feed lasts ${data?.warnDays} days or more.`, 'info');
    if (!feeds.length) return el('div', {}, basis, message('No feed has stock movements or use.', 'info'));
    return el('div', {}, alarm, basis, el('section', { class: 'feeds' }, el('h2', {}, 'All feeds'), table(columns, feeds)));
  },
};
