// The operator ranking: who loads the mixers most accurately over a period
// ending today, best first.
import { post, session } from '../api.js';
import { addDays, el, figure, message, table, today } from '../util.js';

const PERIODS = [
  [7, 'Last 7 days'],
  [30, 'Last 30 days'],
  [91, 'Last 13 weeks'],
];
let days = 30;  // kept while the console is open

export default {
  title: 'Operator ranking',
  async render({ figures, signedIn }) {
    const stop = today();
    const start = addDays(stop, 1 - days);
    const data = await post('/authdata/operators/ranking', {
      parammaps: { pastureid: session.pasture(), startTime: start, stopTime: stop },
    });
    const operators = data?.operators ?? [];
    figures({ start, stop, operators });

    const choice = el(
      'select',
      { 'aria-label': 'Period' },
      PERIODS.map(([n, label]) => el('option', { value: n, selected: n === days }, label)),
    );
    choice.addEventListener('change', () => {
      days = Number(choice.value);
      signedIn();
    });
    const head = el('p', {}, choice, ` ${start} to ${stop}. Ranked by the share of lines loaded within their allowance.`);
    if (!operators.length) return el('div', {}, head, message('No loads in this period.', 'info'));
    return el(
      'div',
      {},
      head,
      table(
        [
          ['#', (o) => o.rank, true],
          ['Operator', (o) => (o.name && o.name !== o.operator ? `${o.name} (${o.operator})` : o.operator)],
          ['Loads', (o) => figure(o.loads), true],
          ['Lines', (o) => figure(o.lines), true],
          ['Planned kg', (o) => figure(o.planned), true],
          ['Loaded kg', (o) => figure(o.loaded), true],
          ['Mean deviation kg', (o) => figure(o.deviationKg, 2), true],
          ['Deviation %', (o) => figure(o.deviationPct, 2), true],
          ['Within allowance %', (o) => figure(o.withinTolerance, 2), true],
          ['Automatic %', (o) => figure(o.automatic, 2), true],
          ['Cancelled lines', (o) => figure(o.cancelled), true],
        ],
        operators,
        { class: 'ranking' },
      ),
    );
  },
};
