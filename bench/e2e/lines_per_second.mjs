// How many script output lines per second reach the installer's log view,
// and whether the page stays responsive meanwhile: the demo loopback build
// runs the PowerShell stand-in printing LINES numbered coloured lines
// (TARNWICK_DEMO_LINES) and headless Chromium shows them. Beside it, the
// floor: the same lines put into the page all at once, which no stream of
// lines can beat in this browser on this machine.
//
//   node bench/e2e/lines_per_second.mjs [LINES [SECONDS]]   (100000 lines, 600 s)
//
// Needs the demo loopback build (TARNWICK_BUILD_DIR, default build/default)
// and the browser-test packages (tests/e2e, npm ci). Uses port 47800 for its
// script server: do not run it while the browser tests run.
import {
  launchBrowser, startInstaller, openWizard, getStarted, fillAuthorization, validToken, validBackend,
} from '../../tests/e2e/harness.mjs';
import {
  demoExecutable, demoEnvironment, freshTempDir, startScriptServer,
} from '../../tests/e2e/demo_fixture.mjs';

const lines = Number(process.argv[2] ?? 100_000);
// Gives up after this long (second argument, in seconds).
const limit = Number(process.argv[3] ?? 600) * 1000;
const ms = (value) => `${Math.round(value)} ms`;

// Page side: when the first and the last output line were added to the log
// view, and the longest pauses of a 50 ms heartbeat and of the frame loop.
function instrument(total) {
  const stats = { first: null, last: null, count: 0, beatGap: 0, frameGap: 0, beats: 0, frames: 0 };
  window.benchStats = stats;
  const output = /^\s*\d+ demo output line$/;
  new MutationObserver((records) => {
    for (const record of records) {
      if (record.target.id !== 'log-output') continue;
      for (const node of record.addedNodes) {
        if (!output.test(node.textContent)) continue;
        stats.count++;
        stats.first ??= performance.now();
        if (stats.count === total) stats.last = performance.now();
      }
    }
  }).observe(document.getElementById('app'), { childList: true, subtree: true });
  let beat = performance.now();
  setInterval(() => {
    const now = performance.now();
    if (stats.first !== null && stats.last === null) {
      stats.beatGap = Math.max(stats.beatGap, now - beat);
      stats.beats++;
    }
    beat = now;
  }, 50);
  let frame = performance.now();
  const onFrame = (now) => {
    if (stats.first !== null && stats.last === null) {
      stats.frameGap = Math.max(stats.frameGap, now - frame);
      stats.frames++;
    }
    frame = now;
    requestAnimationFrame(onFrame);
  };
  requestAnimationFrame(onFrame);
}

// The best this browser can do with these lines on the installer's page and
// stylesheet: all of them parsed in one go, inserted at once into a log view
// like the Installation screen's, laid out and painted in a single frame.
async function browserFloor(browser, installer, total) {
  const { page, context } = await openWizard(browser, installer, { muteProcessEvents: true });
  try {
    await page.waitForSelector('#app > *');
    return await page.evaluate(async (total) => {
      const app = document.getElementById('app');
      app.innerHTML = '<div class="flex flex-col gap-4 mt-4"><div id="log-output" class="bg-base-200 text-sm ' +
        'font-mono p-3 rounded overflow-y-auto min-h-64 max-h-64 h-64 mb-1"></div></div>';
      const log = document.getElementById('log-output');
      const lines = [];
      for (let i = 1; i <= total; i++) {
        lines.push(`<div class="log-line"><span class="ansi-36">${String(i).padStart(6)}</span> demo output line</div>`);
      }
      const html = lines.join('');
      const start = performance.now();
      const template = document.createElement('template');
      template.innerHTML = html;
      log.append(template.content);
      log.scrollTop = log.scrollHeight;
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      return performance.now() - start;
    }, total);
  } finally {
    await context.close();
  }
}

// Process side: when the installer logged its first and last "Command
// output" entry (one per line, on standard error).
function watchProcess(installer, total) {
  const seen = { count: 0, first: null, last: null };
  const entry = 'Command output';
  let carry = '';
  const onData = (text) => {
    const chunk = carry + text;
    for (let at = chunk.indexOf(entry); at >= 0; at = chunk.indexOf(entry, at + 1)) {
      seen.count++;
      seen.first ??= performance.now();
      if (seen.count === total) seen.last = performance.now();
    }
    // An entry split between two chunks is counted with the second.
    carry = chunk.slice(-(entry.length - 1));
  };
  installer.stderr.on('data', onData);
  return { seen, stop: () => installer.stderr.off('data', onData) };
}

const server = await startScriptServer();
const browser = await launchBrowser();
const tmp = await freshTempDir();
const installer = await startInstaller({
  program: demoExecutable, env: demoEnvironment(tmp.dir, { TARNWICK_DEMO_LINES: String(lines) }),
});
try {
  const { page, context } = await openWizard(browser, installer, { screen: 'welcome-screen' });
  await getStarted(page);
  await page.evaluate(instrument, lines);
  await fillAuthorization(page, { token: validToken, backend: validBackend });
  const processSide = watchProcess(installer, lines);
  await page.click('#next-button');

  // Round trips to the page while the lines stream: how long a script call waits.
  const roundTrips = [];
  let streaming = true;
  const probing = (async () => {
    while (streaming) {
      const start = performance.now();
      await page.evaluate(() => 0);
      roundTrips.push(performance.now() - start);
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
  })().catch(() => {});  // the page closed while a probe waited
  const started = performance.now();
  // A page too busy to answer counts as not done at the limit.
  const late = new Promise((resolve) => setTimeout(() => resolve(null), limit).unref());
  let stats = null;
  for (;;) {
    const now = await Promise.race([page.evaluate(() => window.benchStats).catch(() => null), late]);
    if (now === null) break;
    stats = now;
    if (stats.last !== null || performance.now() - started > limit) break;
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
  streaming = false;
  await Promise.race([probing, late]);
  stats ??= { first: null, last: null, count: NaN, beatGap: NaN, frameGap: NaN, beats: 0, frames: 0 };
  processSide.stop();

  const { seen } = processSide;
  const pageSpan = stats.last !== null ? stats.last - stats.first : NaN;
  const processSpan = seen.last !== null ? seen.last - seen.first : NaN;
  // Measured after the stream, with its page closed, so neither run shares
  // the browser with the other's page.
  await context.close();
  await new Promise((resolve) => setTimeout(resolve, 1000));
  const floor = await browserFloor(browser, installer, lines);
  console.log(`lines printed by the script:       ${lines}`);
  console.log(`lines logged by the installer:     ${seen.count}${seen.last ? ` in ${ms(processSpan)}` +
    ` (${Math.round((lines - 1) / (processSpan / 1000))} lines/s)` : ''}`);
  console.log(`lines shown in the log view:       ${stats.last !== null ? `${stats.count} in ${ms(pageSpan)}` +
    ` (${Math.round((lines - 1) / (pageSpan / 1000))} lines/s)` : `not all within ${limit / 1000} s` +
    ` (${Number.isNaN(stats.count) ? 'the page never answered' : `${stats.count} at the last answer`})`}`);
  console.log(`browser floor, all lines at once:  ${ms(floor)} (${Math.round(lines / (floor / 1000))} lines/s)`);
  console.log(`longest heartbeat gap (50 ms timer): ${ms(stats.beatGap)} over ${stats.beats} beats`);
  console.log(`longest frame gap:                  ${ms(stats.frameGap)} over ${stats.frames} frames`);
  roundTrips.sort((a, b) => a - b);
  console.log(`page round trip, median / max:      ${ms(roundTrips[roundTrips.length >> 1] ?? NaN)} / ${ms(roundTrips.at(-1) ?? NaN)}` +
    ` (${roundTrips.length} answered)`);
} finally {
  await installer.stop();
  await browser.close();
  await server.close();
  await tmp.remove();
}
