// Today's plan by shift: the day plan's loads from the drop-plan view, or the
// standing plan when no day plan was made for today.
import { post, session } from '../api.js';
import { el, figure, message, table, today } from '../util.js';

async function loads(day) {
  const parammaps = { pastureid: session.pasture(), times: 0, refresh: 1 };
  const dayPlan = await post('/authdata/spillage/day', { parammaps: { ...parammaps, date: day } });
  if (dayPlan.list?.length) return { list: dayPlan.list, standing: false };
  const standing = await post('/authdata/spillage', { parammaps });
  return { list: standing.list ?? [], standing: true };
}

export default {
  title: "Today's plan",
  async render({ figures }) {
    const day = today();
    const { list, standing } = await loads(day);
    const shifts = new Map();
    for (const load of list) {
      const key = Number(load.times);
      if (!shifts.has(key)) shifts.set(key, { times: key, label: load.timesstr || `Shift ${key}`, loads: [] });
      shifts.get(key).loads.push(load);
    }
    const summary = [...shifts.values()].map((s) => ({
      times: s.times,
      label: s.label,
      loads: s.loads.length,
      weight: s.loads.reduce((sum, l) => sum + Number(l.sumweight || 0), 0),
    }));
    figures({ day, standing, shifts: summary });

    const intro = standing
      ? message(`No day plan was made for ${day}: this is the standing plan.`, 'info')
      : el('p', {}, `Day plan of ${day}.`);
    if (!list.length) return el('div', {}, intro, message('The plan holds no loads.', 'info'));
    const pens = (load) => {
      const names = (load.arrList ?? []).map((line) => line.barname);
      return el('span', { title: names.join(', ') }, String(names.length));
    };
    return el(
      'div',
      {},
      intro,
      [...shifts.values()].map((s, i) =>
        el(
          'section',
          { class: 'shift', 'data-shift': s.times },
          el('h2', {}, `${s.label} · ${s.loads.length} loads · ${figure(summary[i].weight)} kg`),
          table(
            [
              ['Load', (l) => l.display || l.ftname || l.lppid],
              ['Formula', (l) => l.ftname ?? ''],
              ['Mixer', (l) => l.tmrname ?? ''],
              // Only plans that set start times get the column.
              ...(list.some((l) => l.begintime) ? [['Start', (l) => l.begintime ?? '']] : []),
              ['Planned kg', (l) => figure(l.sumweight), true],
              ['Capacity kg', (l) => figure(l.maxweight), true],
              ['Pens', pens, true],
            ],
            s.loads,
          ),
        ),
      ),
    );
  },
};
