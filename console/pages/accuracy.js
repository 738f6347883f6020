// Loading accuracy by week over the last 12 weeks: the accuracy chart's
// weekly figures, drawn with uPlot. Week 1 starts on the Monday eleven weeks
// before this week's; the last week ends today.
import { post, session } from '../api.js';
import { addDays, el, figure, monday, table, today } from '../util.js';

const WEEKS = 12;

export default {
  title: 'Loading accuracy by week',
  async render({ figures }) {
    const stop = today();
    const start = addDays(monday(stop), -7 * (WEEKS - 1));
    const frame = await post('/authdata/chart/accuracyAllJH', {
      name: 'accuracyAllJH',
      parammaps: { status: '1', startTime: start, stopTime: stop, pastureid: session.pasture() },
    });
    // "data1" the week number from 1, "data2" the loaded against planned
    // weight in %, "data3" the share of lines within their allowance in %.
    const list = frame?.list ?? {};
    const number = (v) => (v === null || v === undefined ? null : Number(v));
    // uPlot draws x ascending; the grouped statement fixes no order.
    const order = (list.data1 ?? []).map((week, i) => [Number(week), i]).sort((a, b) => a[0] - b[0]);
    const weeks = order.map(([week]) => week);
    const accuracy = order.map(([, i]) => number(list.data2?.[i]));
    const correct = order.map(([, i]) => number(list.data3?.[i]));
    const weekStart = (n) => addDays(start, 7 * (n - 1));
    figures({ start, stop, weeks, field1: accuracy, field2: correct });

    const chart = el('div', { class: 'chart', 'data-points': weeks.length });
    const rows = weeks.map((week, i) => ({ week, accuracy: accuracy[i], correct: correct[i] }));
    const content = el(
      'div',
      {},
      el('p', {}, `Weeks from ${start} to ${stop}.`),
      chart,
      table(
        [
          ['Week of', (r) => weekStart(r.week)],
          ['Accuracy %', (r) => figure(r.accuracy, 2), true],
          ['Lines within allowance %', (r) => figure(r.correct, 2), true],
        ],
        rows,
      ),
    );
    if (weeks.length) {
      // Drawn once the element is on the page, at the width it got there.
      requestAnimationFrame(() => draw(chart, weeks, accuracy, correct, weekStart));
    }
    return content;
  },
};

function draw(target, weeks, accuracy, correct, weekStart) {
  const width = Math.max(320, target.clientWidth || 720);
  new uPlot(
    {
      width,
      height: 300,
      scales: { x: { time: false }, y: { range: [0, 100] } },
      axes: [{ values: (_, ticks) => ticks.map((t) => (Number.isInteger(t) ? weekStart(t).slice(5) : '')) }, { label: '%' }],
      series: [
        { label: 'Week' },
        { label: 'Accuracy %', stroke: '#2f6fb3', width: 2, points: { show: true } },
        { label: 'Lines within allowance %', stroke: '#d9822b', width: 2, points: { show: true } },
      ],
    },
    [weeks, accuracy, correct],
    target,
  );
}
