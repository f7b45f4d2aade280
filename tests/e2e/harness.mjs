// Shared pieces of the browser tests: starting the loopback installer,
// launching Debian's Chromium and opening the wizard in a fresh context.
import { spawn } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));

// The build directory holding the loopback executables (the default build
// makes them next to the window build).
export const buildDir = path.resolve(here, process.env.TARNWICK_BUILD_DIR ?? '../../build/default');
export const executable = path.join(buildDir, 'tarnwick-installer-loopback');

export const tokenPrefix = '1.0.0,';
export const validToken = tokenPrefix + 'a'.repeat(54);
export const validBackend = 'https://backend.example.com';

// Upper bound for anything the page or the process should do promptly.
export const prompt = 10_000;

/// A running installer process and the opening URL it printed. Every test
/// file starts its own, since the wizard only walks forward. `program` and
/// `env` choose another build (the demo's) and its environment.
export async function startInstaller({ program = executable, env = process.env } = {}) {
  const child = spawn(program, ['--elevated'], { stdio: ['ignore', 'pipe', 'pipe'], env });
  const output = { stdout: '', stderr: '' };
  child.stdout.setEncoding('utf8').on('data', (text) => { output.stdout += text; });
  child.stderr.setEncoding('utf8');
  const exited = new Promise((resolve) => {
    child.on('exit', (code, signal) => resolve({ code, signal }));
  });

  let url = null;
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => fail(new Error('no opening URL within the bound')), prompt);
    function fail(error) {
      clearTimeout(timer);
      reject(new Error(`${error.message}\nstderr:\n${output.stderr}`));
    }
    child.on('error', fail);
    exited.then(({ code, signal }) => fail(new Error(`installer exited early (${code ?? signal})`)));
    child.stderr.on('data', (text) => {
      output.stderr += text;
      if (url) return;
      // Searched until found: the whole output of a long run, searched on
      // every chunk, would cost more than the run.
      const found = output.stderr.match(/Serving the page at (http:\/\/127\.0\.0\.1:\d+\/\?key=[0-9a-f]+)/);
      if (found) {
        clearTimeout(timer);
        url = found[1];
        resolve(url);
      }
    });
  });

  return {
    url,
    pid: child.pid,
    // The live stream too, for callers that watch the log as it comes.
    stderr: child.stderr,
    origin: new URL(url).origin,
    output,
    exited,
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 2000);
      await exited;
      clearTimeout(timer);
    },
  };
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
}

/// Opens the wizard of `installer` in a fresh context and waits for the
/// screen with id `screen`. With `muteProcessEvents` the page's event stream
/// is answered empty, so only the test's own EventsEmit calls reach the log.
export async function openWizard(browser, installer, { screen, colorScheme = 'light', muteProcessEvents = false } = {}) {
  const context = await browser.newContext({ viewport: { width: 700, height: 500 }, colorScheme });
  if (muteProcessEvents) {
    await context.route('**/__shell/events', (route) =>
      route.fulfill({ status: 200, contentType: 'text/event-stream', body: 'retry: 86400000\n\n' }));
  }
  const page = await context.newPage();
  const requests = recordRequests(page, installer.origin);
  await page.goto(installer.url);
  if (screen) await page.waitForSelector(`#${screen}`, { timeout: prompt });
  return { context, page, requests };
}

/// Every request the page makes to the wizard's routes, in order.
function recordRequests(page, origin) {
  const seen = [];
  page.on('request', (request) => {
    const url = new URL(request.url());
    if (url.origin !== origin) return;
    if (url.pathname === '/initial' || url.pathname.startsWith('/fsm/go/')) {
      seen.push({ method: request.method(), path: url.pathname, body: request.postData() ?? '' });
    }
  });
  return seen;
}

/// Waits for htmx's POST of `path` and returns its URL-encoded body as pairs.
export async function nextPost(page, path, act) {
  const [request] = await Promise.all([
    page.waitForRequest((r) => r.method() === 'POST' && new URL(r.url()).pathname === path, { timeout: prompt }),
    act(),
  ]);
  return [...new URLSearchParams(request.postData() ?? '')];
}

/// The process's exit status, or "still running" if it has not ended within `ms`.
export async function exitWithin(installer, ms = prompt) {
  let timer;
  const late = new Promise((resolve) => { timer = setTimeout(() => resolve('still running'), ms); });
  const ended = await Promise.race([installer.exited, late]);
  clearTimeout(timer);
  return ended;
}

/// Starts an installer for the test `t` and stops it when the test ends.
export async function installerFor(t, options) {
  const installer = await startInstaller(options);
  t.after(() => installer.stop());
  return installer;
}

/// Opens a fresh context for the test `t`, closed when the test ends.
export async function wizardFor(t, browser, installer, options) {
  const opened = await openWizard(browser, installer, options);
  t.after(() => opened.context.close());
  return opened;
}

/// From the Welcome screen to the Configuration screen.
export async function getStarted(page) {
  await page.click('text=Get Started');
  await page.waitForSelector('#config-screen', { timeout: prompt });
}

/// Submits a valid configuration and waits for the Installation screen.
export async function submitValid(page) {
  await fillAuthorization(page, { token: validToken, backend: validBackend });
  await page.click('#next-button');
  await page.waitForSelector('#install-screen', { timeout: prompt });
}

/// Fills the Configuration form's two text fields.
export async function fillAuthorization(page, { token, backend }) {
  await page.fill('#token', token);
  await page.fill('#backend-url', backend);
}
