// The Installation screen's log receiver, driven by "log:append" events that
// the page emits to its own listeners. The process's own events are muted so
// that only the test writes to the log view.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  launchBrowser, startInstaller, openWizard, installerFor, wizardFor, getStarted, submitValid, exitWithin, prompt,
} from './harness.mjs';

let browser;
let installer;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await installer?.stop();
  await browser?.close();
});

const line = (content) => `<div class="log-line">${content}</div>`;
const completionLine =
  '<div class="log-line" hx-post="/fsm/go/next_done" hx-trigger="load delay:5000ms" hx-target="#app" ' +
  'hx-swap="innerHTML">\u2705 Installation complete!</div>';

// Emits one event and waits for the frame in which the receiver shows it.
function emit(page, ...args) {
  return page.evaluate(async (data) => {
    window.runtime.EventsEmit('log:append', ...data);
    await new Promise((resolve) => requestAnimationFrame(() => resolve()));
  }, args);
}

// The log view's child nodes, each as its text, or as "#text" for a bare text node.
function logLines(page) {
  return page.$$eval('#log-output', ([log]) => [...log.childNodes].map((node) =>
    node.nodeType === Node.ELEMENT_NODE && node.classList.contains('log-line') ? node.textContent : node.nodeName));
}

// One process in install serves the receiver tests: each fresh context
// loads the Installation screen from /initial.
async function installationScreen(t) {
  if (!installer) {
    installer = await startInstaller();
    const { page, context } = await openWizard(browser, installer, { screen: 'welcome-screen', muteProcessEvents: true });
    await getStarted(page);
    await submitValid(page);
    await context.close();
  }
  return wizardFor(t, browser, installer, { screen: 'install-screen', muteProcessEvents: true });
}

test('the receiver appends or replaces lines as each event asks', async (t) => {
  const { page } = await installationScreen(t);
  const start = 'Starting installation...';
  const cases = [
    { name: 'replace over the opening line', events: [[line('Downloading 10 / 100 bytes'), true]],
      lines: ['Downloading 10 / 100 bytes'] },
    { name: 'append with false', events: [[line('one'), false]], lines: [start, 'one'] },
    { name: 'append without a second argument', events: [[line('one')]], lines: [start, 'one'] },
    { name: 'progress stays on one line, output goes below',
      events: [[line('Downloading 1 / 2 bytes'), true], [line('Downloading 2 / 2 bytes'), true],
        [line('Download complete'), true], [line('script says hi'), false], [line('and bye'), false]],
      lines: ['Download complete', 'script says hi', 'and bye'] },
    { name: 'replace in an empty log appends', empty: true, events: [[line('first'), true]], lines: ['first'] },
    { name: 'white space around the line is dropped', events: [[`\n  ${line('padded')} \r\n`, false]],
      lines: [start, 'padded'] },
    { name: 'an empty fragment is dropped', events: [[' \n ', false], ['', true]], lines: [start] },
  ];
  for (const { name, empty, events, lines } of cases) {
    // Each case starts from the screen as the program renders it.
    await page.evaluate(() => window.htmx.ajax('GET', '/initial', { target: '#app', swap: 'innerHTML' }));
    if (empty) await page.$eval('#log-output', (log) => log.replaceChildren());
    for (const args of events) await emit(page, ...args);
    assert.deepEqual(await logLines(page), lines, name);
  }
});

test('events that arrive within one frame keep their order and their rules', async (t) => {
  const { page } = await installationScreen(t);
  const events = [
    [line('Downloading 1 / 2 bytes'), true], [line('Download complete'), true], [line('one'), false],
    [line('replaced one'), true], [' ', false], [line('two')], ['\n bare text ', false], [line('over two'), true],
  ];
  const cases = [
    { name: 'plain lines', events,
      lines: ['Download complete', 'replaced one', 'over two', '#text'] },
    // A line with template tags of its own takes the line-by-line parse.
    { name: 'with template markup', events: [...events, ['<div class="log-line">a</template>b</div>', false]],
      lines: ['Download complete', 'replaced one', 'over two', '#text', 'ab'] },
  ];
  for (const { name, events, lines } of cases) {
    await page.evaluate(() => window.htmx.ajax('GET', '/initial', { target: '#app', swap: 'innerHTML' }));
    await page.evaluate(async (all) => {
      for (const data of all) window.runtime.EventsEmit('log:append', ...data);
      await new Promise((resolve) => requestAnimationFrame(() => resolve()));
    }, events);
    assert.deepEqual(await logLines(page), lines, name);
  }
});

test('markup in a line is rendered, escaped text stays text', async (t) => {
  const { page } = await installationScreen(t);
  await emit(page, line('<span class="ansi-1 ansi-31">Error:</span> &lt;b&gt;not bold&lt;/b&gt;'), false);

  const span = await page.$eval('#log-output .log-line:last-child', (last) => {
    const styled = last.querySelector('span.ansi-31');
    const style = styled && getComputedStyle(styled);
    return { text: last.textContent, bold: last.querySelector('b') !== null,
      colour: style?.color, weight: style?.fontWeight };
  });
  assert.deepEqual(span, { text: 'Error: <b>not bold</b>', bold: false, colour: 'rgb(239, 68, 68)', weight: '700' });
});

test('every insertion leaves the log view scrolled to its bottom', async (t) => {
  const { page } = await installationScreen(t);
  // The view scrolls once per animation frame, so wait for the next frame.
  const atBottom = () => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => {
    const log = document.getElementById('log-output');
    resolve({
      overflows: log.scrollHeight > log.clientHeight,
      bottom: Math.abs(log.scrollTop + log.clientHeight - log.scrollHeight) <= 1,
    });
  })));
  for (let n = 1; n <= 30; n++) await emit(page, line(`output line ${n}`), false);
  assert.deepEqual(await atBottom(), { overflows: true, bottom: true });

  await page.$eval('#log-output', (log) => { log.scrollTop = 0; });
  await emit(page, line('replaced'), true);
  assert.deepEqual(await atBottom(), { overflows: true, bottom: true });
});

test('htmx attributes in a line act once it is inserted', async (t) => {
  const { page, requests } = await installationScreen(t);
  const before = requests.filter((r) => r.path === '/initial').length;
  await Promise.all([
    page.waitForRequest((r) => new URL(r.url()).pathname === '/initial', { timeout: prompt }),
    emit(page, '<div class="log-line" hx-get="/initial" hx-trigger="load" hx-target="this" hx-swap="outerHTML">x</div>'),
  ]);
  assert.equal(requests.filter((r) => r.path === '/initial').length, before + 1);
});

test('with the Installation screen gone an event changes nothing', async (t) => {
  const { page } = await installationScreen(t);
  const errors = [];
  page.on('console', (message) => { if (message.type() === 'error') errors.push(message.text()); });
  page.on('pageerror', (error) => errors.push(error.message));

  const app = await page.evaluate(() => {
    document.getElementById('app').innerHTML = '<p id="elsewhere">elsewhere</p>';
    return document.getElementById('app').innerHTML;
  });
  await emit(page, line('late'), false);
  await emit(page, line('late'), true);
  await emit(page, completionLine);
  assert.equal(await page.evaluate(() => document.getElementById('app').innerHTML), app);
  assert.deepEqual(errors, []);
});

test('the completion line posts next_done once after its delay and Done follows; Close ends the process', async (t) => {
  // The wizard leaves install here, so this test has a process of its own.
  const own = await installerFor(t);
  const { page, requests } = await wizardFor(t, browser, own, { screen: 'welcome-screen', muteProcessEvents: true });
  await getStarted(page);
  await submitValid(page);

  await emit(page, completionLine);
  const inserted = await page.evaluate(() => ({
    last: document.querySelector('#log-output').lastElementChild.textContent,
    installing: document.getElementById('install-screen') !== null,
  }));
  assert.deepEqual(inserted, { last: '\u2705 Installation complete!', installing: true });

  await page.waitForSelector('#done-screen', { timeout: 5000 + prompt });
  assert.equal(await page.textContent('#done-screen h1'), 'Installation Complete');
  const done = requests.filter((r) => r.path === '/fsm/go/next_done');
  assert.deepEqual(done, [{ method: 'POST', path: '/fsm/go/next_done', body: '' }]);

  await page.click('#done-screen button:has-text("Close")');
  const ended = await exitWithin(own);
  assert.deepEqual(ended, { code: 0, signal: null });
});
