// Whole installations with the demo build: it fetches demo/install.ps1 from
// a script server in this file, checks its digest and runs it under the
// PowerShell stand-in, and the page shows every line. One script server on
// one fixed port, so these tests run one after another.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { readFile } from 'node:fs/promises';
import {
  launchBrowser, installerFor, wizardFor, getStarted, fillAuthorization, exitWithin, validBackend, tokenPrefix, prompt,
} from './harness.mjs';
import {
  demoExecutable, demoScript, demoEnvironment, freshTempDir, processesMentioning, scriptUrl, standInOutput,
  startScriptServer,
} from './demo_fixture.mjs';

const completionText = '\u2705 Installation complete!';
const sgr = /\x1b\[([0-9;]*)m/g;

// A token of the accepted form that no other text in a run can contain.
const newToken = () => tokenPrefix + randomBytes(27).toString('hex');

// The text a raw output line shows, and the class list of each span its
// colour sequences open.
const shownText = (raw) => raw.replace(sgr, '');
const spanClasses = (raw) => [...raw.matchAll(sgr)].filter(([, p]) => p !== '0')
  .map(([, p]) => p.split(';').map((part) => `ansi-${part}`).join(' '));

describe('installations with the demo script', { concurrency: 1 }, () => {
  let browser;
  let server;
  let script;
  before(async () => {
    [browser, server, script] = await Promise.all([launchBrowser(), startScriptServer(), readFile(demoScript)]);
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });

  /// A demo installer with a working folder of its own; the script server
  /// answers as `mode` says. Stopped and cleaned up when the test ends.
  async function runDemo(t, { mode = 'script', env = {} } = {}) {
    const tmp = await freshTempDir();
    server.mode = mode;
    server.requests.length = 0;
    t.after(() => tmp.remove());
    const installer = await installerFor(t, { program: demoExecutable, env: demoEnvironment(tmp.dir, env) });
    return { installer, tmp: tmp.dir };
  }

  // Records, from now on, each change of the log view's children as the
  // texts it removed and added: a replacement is one change with both, and
  // lines appended together are one change each.
  function watchLog(page) {
    return page.evaluate(() => {
      window.logChanges = [];
      new MutationObserver((records) => {
        for (const record of records) {
          if (record.target.id !== 'log-output') continue;
          const texts = (nodes) => [...nodes].map((node) => node.textContent);
          if (record.removedNodes.length === 0) {
            for (const text of texts(record.addedNodes)) window.logChanges.push({ removed: [], added: [text] });
          } else {
            window.logChanges.push({ removed: texts(record.removedNodes), added: texts(record.addedNodes) });
          }
        }
      }).observe(document.getElementById('app'), { childList: true, subtree: true });
    });
  }

  const logLines = (page) => page.$$eval('#log-output > *', (lines) => lines.map((line) => line.textContent));

  // Walks from Welcome through a valid Configuration to Installation.
  async function startInstallation(page, { token, click = 'click' }) {
    await getStarted(page);
    await watchLog(page);
    await fillAuthorization(page, { token, backend: validBackend });
    await page[click]('#next-button');
    await page.waitForSelector('#install-screen', { timeout: prompt });
  }

  function waitForLastLine(page, pattern) {
    return page.waitForFunction((source) => {
      const last = document.querySelector('#log-output')?.lastElementChild;
      return last && new RegExp(source).test(last.textContent);
    }, pattern.source, { timeout: prompt });
  }

  function assertTokenHidden(installer, token) {
    const { stdout, stderr } = installer.output;
    assert.equal(stdout.includes(token), false, 'the token is on standard output');
    assert.equal(stderr.includes(token), false, 'the token is on standard error');
    // The installation started once, whatever the clicks.
    assert.equal(stderr.split('Installing with form data').length - 1, 1);
  }

  const posts = (requests, event) => requests.filter((r) => r.path === `/fsm/go/${event}`).length;

  for (const click of ['click', 'dblclick']) {
    test(`a whole installation, ${click} on Next and Close: progress in place, every output line, Done, exit 0`, async (t) => {
      const token = newToken();
      const { installer } = await runDemo(t);
      const { page, requests } = await wizardFor(t, browser, installer, { screen: 'welcome-screen' });
      await startInstallation(page, { token, click });
      await waitForLastLine(page, new RegExp(`^${completionText}$`));

      // The form's defaults: EDR ticked, the extension not.
      const output = standInOutput({ token, backend: validBackend, edr: true, extension: false });
      const progress = /^Downloading \d+ \/ \d+ bytes$/;
      const changes = (await page.evaluate(() => window.logChanges))
        .map(({ removed, added }) => [removed.length ? 'replace' : 'append', ...removed, ...added]
          .map((text) => (progress.test(text) ? 'progress' : text)).join(' | '))
        .filter((change, i, all) => change !== all[i - 1]);
      assert.deepEqual(changes, [
        'replace | Starting installation... | progress',
        ...(changes[1] === 'replace | progress | progress' ? [changes[1]] : []),
        'replace | progress | Download complete',
        ...output.map((raw) => `append | ${shownText(raw)}`),
        `append | ${completionText}`,
      ]);
      const lastReport = (await page.evaluate(() => window.logChanges)).at(-output.length - 2).removed[0];
      assert.equal(lastReport, `Downloading ${script.length} / ${script.length} bytes`);

      const lines = await page.$$eval('#log-output > .log-line', (all) =>
        all.map((line) => ({ text: line.textContent, spans: [...line.querySelectorAll('span')].map((s) => s.className) })));
      assert.deepEqual(lines, [
        { text: 'Download complete', spans: [] },
        ...output.map((raw) => ({ text: shownText(raw), spans: spanClasses(raw) })),
        { text: completionText, spans: [] },
      ]);
      assert.ok(lines.some((line) => line.spans.some((name) => name.startsWith('ansi-'))));

      await page.waitForSelector('#done-screen', { timeout: 5000 + prompt });
      await page[click]('#done-screen button:has-text("Close")');
      assert.deepEqual(await exitWithin(installer), { code: 0, signal: null });
      assert.deepEqual(server.requests, ['/install.ps1']);
      assert.equal(posts(requests, 'next_done'), 1);
      assertTokenHidden(installer, token);
    });
  }

  test('Cancel on Configuration ends the process before anything is fetched', async (t) => {
    const { installer } = await runDemo(t);
    const { page } = await wizardFor(t, browser, installer, { screen: 'welcome-screen' });
    await getStarted(page);
    await page.click('#config-screen a:has-text("Cancel")');
    assert.deepEqual(await exitWithin(installer), { code: 0, signal: null });
    assert.deepEqual(server.requests, []);
  });

  const failures = [
    { name: 'a missing script (404)', mode: 'missing',
      lines: () => ['Starting installation...',
        `Failed to download installer script: failed to download ${scriptUrl}: status 404`] },
    { name: 'a script whose digest differs', mode: 'other',
      lines: () => ['Download complete',
        /^Failed to download installer script: checksum mismatch for install\.ps1: expected [0-9a-f]{64}, got [0-9a-f]{64}$/] },
    { name: 'a script that exits with status 1', env: { TARNWICK_DEMO_EXIT: '1' },
      lines: (output) => ['Download complete', ...output.map(shownText), 'Installation failed: exit status 1'] },
  ];
  for (const { name, mode, env, lines } of failures) {
    test(`${name}: its failure line ends the log and the Installation screen stays`, async (t) => {
      const token = newToken();
      const { installer } = await runDemo(t, { mode, env });
      const { page, requests } = await wizardFor(t, browser, installer, { screen: 'welcome-screen' });
      await startInstallation(page, { token });
      await waitForLastLine(page, /^(Failed to download installer script|Installation failed): /);

      const expected = lines(standInOutput({ token, backend: validBackend, edr: true, extension: false }));
      const shown = await logLines(page);
      assert.equal(shown.length, expected.length, shown.join('\n'));
      expected.forEach((line, i) => (line instanceof RegExp ? assert.match(shown[i], line) : assert.equal(shown[i], line)));
      assert.equal(await page.locator('#install-screen').count(), 1);
      assert.equal(posts(requests, 'next_done'), 0);

      await page.click('#cancel-button');
      assert.deepEqual(await exitWithin(installer), { code: 0, signal: null });
      assertTokenHidden(installer, token);
    });
  }

  test('Cancel while the script runs ends the process and everything the script started', async (t) => {
    const token = newToken();
    const { installer, tmp } = await runDemo(t, { env: { TARNWICK_DEMO_SLEEP: '60' } });
    const { page } = await wizardFor(t, browser, installer, { screen: 'welcome-screen' });
    await startInstallation(page, { token });
    // The stand-in sleeps, in a child, right after this line.
    await waitForLastLine(page, /^==> Installing the Tarnwick Agent$/);

    const running = await processesMentioning(tmp);
    const names = await Promise.all(running.map((pid) => readFile(`/proc/${pid}/comm`, 'utf8').catch(() => '')));
    assert.ok(running.includes(installer.pid), 'the installer is found by its TMPDIR');
    assert.ok(names.some((n) => n.trim() === 'sleep'), `the stand-in's child is found: ${names}`);

    await page.click('#cancel-button');
    assert.deepEqual(await exitWithin(installer), { code: 0, signal: null });
    // A killed process may take a moment to go; one left running would outlive the bound.
    let left = await processesMentioning(tmp);
    for (const deadline = Date.now() + prompt; left.length > 0 && Date.now() < deadline;) {
      await new Promise((resolve) => setTimeout(resolve, 50));
      left = await processesMentioning(tmp);
    }
    assert.deepEqual(left, []);
    assertTokenHidden(installer, token);
  });
});
