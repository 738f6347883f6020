// Dates, numbers and DOM helpers shared by the pages.

// Today in the browser's calendar, or the day named by "?today=YYYY-MM-DD"
// (so that a test, or a look back, sees a fixed day).
export function today() {
  const given = new URLSearchParams(location.search).get('today');
  if (given && /^\d{4}-\d{2}-\d{2}$/.test(given)) return given;
  const now = new Date();
  return isoDay(new Date(Date.UTC(now.getFullYear(), now.getMonth(), now.getDate())));
}

// Days are handled as UTC midnights, so no time zone shifts them.
export const parseDay = (text) => new Date(`${text}T00:00:00Z`);
export const isoDay = (date) => date.toISOString().slice(0, 10);
export const addDays = (text, days) => isoDay(new Date(parseDay(text).getTime() + days * 86400000));
// The Monday of the week holding the day.
export const monday = (text) => addDays(text, -((parseDay(text).getUTCDay() + 6) % 7));

// A number as the page shows it; "–" for none.
export function figure(value, decimals = 0) {
  if (value === null || value === undefined || value === '') return '–';
  const n = Number(value);
  if (!Number.isFinite(n)) return String(value);
  return n.toLocaleString('en-GB', { minimumFractionDigits: decimals, maximumFractionDigits: decimals });
}

// el('td', {class: 'n'}, 'text', child...): an element with attributes and children.
export function el(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attributes)) {
    if (value !== undefined && value !== null && value !== false) node.setAttribute(key, value);
  }
  node.append(...children.flat().map((c) => (c instanceof Node ? c : document.createTextNode(String(c)))));
  return node;
}

// A table: columns are [heading, cell(row), numeric?].
export function table(columns, rows, attributes = {}) {
  return el(
    'table',
    attributes,
    el('thead', {}, el('tr', {}, columns.map(([heading, , numeric]) => el('th', { class: numeric ? 'n' : null }, heading)))),
    el(
      'tbody',
      {},
      rows.map((row) => el('tr', {}, columns.map(([, cell, numeric]) => el('td', { class: numeric ? 'n' : null }, cell(row))))),
    ),
  );
}

export const message = (text, kind = 'error') => el('p', { class: `message ${kind}`, role: kind === 'error' ? 'alert' : 'status' }, text);
