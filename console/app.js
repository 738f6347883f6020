// The console's frame: sign-in gate, navigation by the address's "#page",
// and one place that turns a failed page into a message.
import { RequestFailed, session, whenSignedOut } from './api.js';
import { el, message } from './util.js';
import signin from './pages/signin.js';
import plan from './pages/plan.js';
import accuracy from './pages/accuracy.js';
import ranking from './pages/ranking.js';
import cover from './pages/cover.js';
import health from './pages/health.js';

const pages = { plan, accuracy, ranking, cover, health };
const main = document.querySelector('main');
const nav = document.querySelector('nav');
const who = document.querySelector('.who');
const signout = document.querySelector('.signout');

// What a test (or a curious user) can read back: the figures each page drew.
window.tmrdConsole = { page: null, figures: {} };

let shown = 0;  // a page that finishes after the user moved on draws nothing

async function show() {
  const visit = ++shown;
  const signedIn = Boolean(session.token());
  nav.hidden = signout.hidden = !signedIn;
  who.textContent = signedIn ? session.user()?.name || session.user()?.username || '' : '';
  const name = signedIn ? location.hash.slice(1) || 'plan' : 'signin';
  const page = signedIn ? pages[name] : signin;
  for (const link of nav.querySelectorAll('a')) link.classList.toggle('here', link.hash === `#${name}`);
  window.tmrdConsole.page = name;
  main.dataset.page = name;
  main.dataset.state = 'loading';
  main.replaceChildren(el('p', { class: 'message' }, 'Loading…'));
  if (!page) {
    main.replaceChildren(message(`There is no page "${name}".`));
    main.dataset.state = 'failed';
    return;
  }
  document.title = `${page.title} – tmrd`;
  try {
    const content = await page.render({ figures: (f) => (window.tmrdConsole.figures[name] = f), signedIn: show });
    if (visit !== shown) return;
    main.replaceChildren(el('h1', {}, page.title), content);
    main.dataset.state = 'ready';
  } catch (error) {
    if (visit !== shown) return;
    if (!(error instanceof RequestFailed)) console.error(error);
    main.replaceChildren(el('h1', {}, page.title), message(error.message));
    main.dataset.state = 'failed';
  }
}

whenSignedOut((text) => {
  signin.notice = text;
  show();
});
signout.addEventListener('click', () => {
  session.clear();
  signin.notice = 'Signed out.';
  show();
});
window.addEventListener('hashchange', show);
show();
