// Drives the farm console in headless Chromium as a user would: a refused
// sign-in, a sign-in, every page through the navigation, an ended session.
// Prints one JSON object of what it saw; tests/console/browser_test.cpp
// judges it against the server's own answers.
//   TMRD_URL         the server, e.g. http://127.0.0.1:8080
//   TMRD_TODAY       the day the pages count from (YYYY-MM-DD)
//   TMRD_CHROMIUM    the browser's executable
//   TMRD_PAGES       the pages to visit, comma-separated
//   TMRD_SHOTS       a folder for one screenshot per page
//   TMRD_USER, TMRD_PASSWORD   the login
import { createRequire } from 'node:module';

// playwright-core is installed with the console's packages (scripts/deps).
const require = createRequire(new URL('../../console/package.json', import.meta.url));
const { chromium } = require('playwright-core');

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
};
const url = env('TMRD_URL');
const today = env('TMRD_TODAY');
const pages = env('TMRD_PAGES').split(',').filter(Boolean);
const shots = env('TMRD_SHOTS');

// Without these Chromium reaches out to the network at start (closed here).
const browser = await chromium.launch({
  executablePath: env('TMRD_CHROMIUM'),
  headless: true,
  args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});
const seen = { consoleErrors: [], pages: {} };
try {
  const context = await browser.newContext({ viewport: { width: 1200, height: 860 }, locale: 'en-GB' });
  const page = await context.newPage();
  page.on('console', (m) => m.type() === 'error' && seen.consoleErrors.push(`${m.text()} (${m.location().url})`));
  page.on('pageerror', (e) => seen.consoleErrors.push(`uncaught: ${e.message}`));

  // The page is done once its state is no longer "loading".
  const settled = async (name) => {
    await page.waitForSelector(`main[data-page="${name}"]:not([data-state="loading"])`, { timeout: 20000 });
    return page.evaluate(() => document.querySelector('main').dataset.state);
  };
  const signIn = async (username, password) => {
    await page.fill('input[name=username]', username);
    await page.fill('input[name=password]', password);
    await page.click('button[type=submit]');
  };

  await page.goto(`${url}/?today=${today}`);
  await settled('signin');
  await signIn(env('TMRD_USER'), `${env('TMRD_PASSWORD')}-wrong`);
  await page.waitForSelector('form.signin .message.error');
  seen.refused = await page.textContent('form.signin .message.error');

  await signIn(env('TMRD_USER'), env('TMRD_PASSWORD'));
  await settled('plan');
  seen.user = await page.evaluate(() => JSON.parse(sessionStorage.getItem('tmrd.user')));

  for (const name of pages) {
    await page.click(`nav a[href="#${name}"]`);
    const state = await settled(name);
    if (name === 'accuracy') await page.waitForSelector('.chart .uplot canvas', { timeout: 5000 }).catch(() => {});
    seen.pages[name] = await page.evaluate(
      ([name, state]) => ({
        state,
        heading: document.querySelector('main h1')?.textContent,
        message: document.querySelector('main .message.error')?.textContent ?? null,
        figures: window.tmrdConsole.figures[name] ?? null,
        tableRows: [...document.querySelectorAll('main table:not(.u-legend)')].map((t) => t.tBodies[0]?.rows.length ?? 0),
        warningRows: [...document.querySelectorAll('main .warnings tbody tr')].map((r) => r.cells[0].textContent),
        shiftSections: [...document.querySelectorAll('main section.shift')].map((s) => Number(s.dataset.shift)),
        charts: document.querySelectorAll('main .chart .uplot canvas').length,
      }),
      [name, state],
    );
    await page.screenshot({ path: `${shots}/console-${name}.png`, fullPage: true });
  }

  // A token the server no longer takes: the next page returns to sign-in, saying why.
  await page.evaluate(() => sessionStorage.setItem('tmrd.token', 'no-longer-valid'));
  await page.click(`nav a[href="#${pages.at(-1) === 'plan' ? 'accuracy' : 'plan'}"]`);
  await settled('signin');
  seen.ended = await page.textContent('form.signin .message');
  seen.tokenAfterEnd = await page.evaluate(() => sessionStorage.getItem('tmrd.token'));
} finally {
  await browser.close();
}
process.stdout.write(JSON.stringify(seen));
