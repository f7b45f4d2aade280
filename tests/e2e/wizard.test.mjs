// The document's start, the walk to the Configuration screen, Cancel on that
// screen, and the colour themes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  launchBrowser, installerFor, wizardFor, getStarted, nextPost, exitWithin,
} from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser?.close());

test('the document asks for /initial once, shows Welcome, and Get Started brings Configuration', async (t) => {
  const installer = await installerFor(t);
  const { page, requests } = await wizardFor(t, browser, installer, { screen: 'welcome-screen' });

  assert.equal(await page.textContent('#welcome-screen h1'), 'Welcome to the Tarnwick Labs Installer');
  assert.equal(await page.textContent('#welcome-screen p'), 'We\u2019ll guide you through the setup process.');
  // The bootstrap element is replaced by the screen, not filled.
  assert.equal(await page.locator('#initial').count(), 0);

  await getStarted(page);
  assert.equal(await page.textContent('#config-screen h1'), 'Configuration');
  assert.deepEqual(requests.map((r) => `${r.method} ${r.path}`), ['GET /initial', 'POST /fsm/go/next_configure']);
});

test('Cancel on Configuration posts the fields as they stand, unvalidated, and the process ends', async (t) => {
  const installer = await installerFor(t);
  const { page } = await wizardFor(t, browser, installer, { screen: 'welcome-screen' });
  await getStarted(page);
  await page.fill('#token', 'not a token');

  const body = await nextPost(page, '/fsm/go/cancel', () => page.click('#config-screen a:has-text("Cancel")'));
  assert.deepEqual(body, [['token', 'not a token'], ['backend-url', ''], ['edr', 'on']]);

  // Entering exit closes the application: a normal close ends with status 0.
  const ended = await exitWithin(installer);
  assert.deepEqual(ended, { code: 0, signal: null });
});

// Resolves a colour as the page would paint it, so that two spellings of one
// colour compare equal.
function paintedColour(page, colour) {
  return page.evaluate((value) => {
    const probe = document.createElement('i');
    probe.style.backgroundColor = value;
    document.documentElement.append(probe);
    const painted = getComputedStyle(probe).backgroundColor;
    probe.remove();
    return painted;
  }, colour);
}

test('the page follows the system colour scheme with daisyUI\'s light and dark themes', async (t) => {
  const installer = await installerFor(t);
  // daisyUI's stock base-100 of each theme.
  const base100 = { light: 'oklch(100% 0 0)', dark: 'oklch(25.33% 0.016 252.42)' };
  const seen = {};
  for (const colorScheme of ['light', 'dark']) {
    const { page, context } = await wizardFor(t, browser, installer, { screen: 'welcome-screen', colorScheme });
    const body = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(body, await paintedColour(page, base100[colorScheme]), `${colorScheme} background`);
    seen[colorScheme] = body;
    await context.close();
  }
  assert.notEqual(seen.light, seen.dark);
});
