// Pictures of every screen in both colour themes for docs/screenshots.
// They are rewritten only on request (UPDATE_SCREENSHOTS=1), so an ordinary
// run never changes the committed files.
import { test, before, after } from 'node:test';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { mkdir } from 'node:fs/promises';
import {
  launchBrowser, installerFor, wizardFor, getStarted, submitValid, prompt,
} from './harness.mjs';

const update = process.env.UPDATE_SCREENSHOTS === '1';
const folder = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../docs/screenshots');

let browser;
before(async () => { if (update) browser = await launchBrowser(); });
after(() => browser?.close());

const line = (content) => `<div class="log-line">${content}</div>`;
// Output as the line writer renders the script's coloured lines.
const installLog = [
  [line('Download complete'), true],
  [line('<span class="ansi-36">==&gt;</span> Checking prerequisites'), false],
  [line('<span class="ansi-32">[ok]</span> Windows PowerShell 5.1'), false],
  [line('<span class="ansi-33">[warn]</span> An older agent is installed and will be upgraded'), false],
  [line('<span class="ansi-1 ansi-34">Installing</span> Tarnwick Agent, EDR'), false],
  [line('<span class="ansi-32">[ok]</span> Service <span class="ansi-1">TarnwickAgent</span> started'), false],
];
const completionLine =
  '<div class="log-line" hx-post="/fsm/go/next_done" hx-trigger="load delay:5000ms" hx-target="#app" ' +
  'hx-swap="innerHTML">\u2705 Installation complete!</div>';

// Waits until the pane's fade-in has ended, so the picture shows it at rest.
async function settledTab(page, name) {
  await page.click(`a[role="tab"][onclick*="${name}"]`);
  await page.waitForFunction((id) => {
    const pane = document.getElementById(id);
    return pane.classList.contains('fade-slide-active') && getComputedStyle(pane).opacity === '1';
  }, `tab-${name}`, { timeout: prompt });
}

async function walk(t, colorScheme) {
  const installer = await installerFor(t);
  const { page } = await wizardFor(t, browser, installer,
    { screen: 'welcome-screen', colorScheme, muteProcessEvents: true });
  const shoot = (screen) =>
    page.screenshot({ path: path.join(folder, `${screen}-${colorScheme}.png`), animations: 'disabled' });

  await shoot('welcome');
  await getStarted(page);
  await shoot('configuration-authorization');
  await settledTab(page, 'advanced');
  await shoot('configuration-components');
  await settledTab(page, 'standard');
  await submitValid(page);
  for (const args of installLog) {
    await page.evaluate((data) => window.runtime.EventsEmit('log:append', ...data), args);
  }
  // The receiver shows the lines in the next animation frame.
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
  await shoot('installation');
  await page.evaluate((html) => window.runtime.EventsEmit('log:append', html), completionLine);
  await page.waitForSelector('#done-screen', { timeout: 5000 + prompt });
  await shoot('done');
}

test('screenshots of every screen in light and dark', { skip: !update && 'set UPDATE_SCREENSHOTS=1' }, async (t) => {
  await mkdir(folder, { recursive: true });
  await Promise.all([walk(t, 'light'), walk(t, 'dark')]);
});
