// The demo build's surroundings for browser tests and benchmarks: the script
// server it fetches from, the PowerShell stand-in on the search path, a
// working folder of its own, and a look at the processes left behind.
import http from 'node:http';
import path from 'node:path';
import os from 'node:os';
import { execFileSync } from 'node:child_process';
import { mkdtemp, readFile, readdir, rm } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { buildDir } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoDir = path.resolve(here, '../..');
export const demoExecutable = path.join(buildDir, 'tarnwick-installer-demo-loopback');
export const demoScript = path.join(repoDir, 'demo/install.ps1');
export const standIn = path.join(repoDir, 'demo/bin/powershell');
// The demo build fetches its script from here (TARNWICK_DEMO_PORT).
export const scriptPort = 47800;
export const scriptUrl = `http://127.0.0.1:${scriptPort}/install.ps1`;

/// The script server on 127.0.0.1:47800. `mode` says what GET /install.ps1
/// answers: 'script' (demo/install.ps1), 'missing' (404) or 'other' (the
/// script with one byte more, so its digest differs). `requests` lists the
/// paths asked for.
export async function startScriptServer() {
  const script = await readFile(demoScript);
  const server = { mode: 'script', requests: [] };
  const listener = http.createServer((request, response) => {
    server.requests.push(request.url);
    if (request.url !== '/install.ps1' || server.mode === 'missing') {
      response.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found\n');
      return;
    }
    const body = server.mode === 'other' ? Buffer.concat([script, Buffer.from('\n')]) : script;
    response.writeHead(200, { 'Content-Type': 'text/plain', 'Content-Length': body.length }).end(body);
  });
  await new Promise((resolve, reject) => {
    listener.once('error', reject);
    listener.listen(scriptPort, '127.0.0.1', resolve);
  });
  server.close = () => new Promise((resolve) => {
    listener.closeAllConnections();
    listener.close(resolve);
  });
  return server;
}

/// A fresh temporary folder for one installer run (its TMPDIR, so its
/// working folder is its own), removed by `remove`.
export async function freshTempDir() {
  const dir = await mkdtemp(path.join(os.tmpdir(), 'tarnwick-demo-'));
  return { dir, remove: () => rm(dir, { recursive: true, force: true }) };
}

/// The environment of a demo installer: the stand-in first on the search
/// path, no pauses between its lines, `tmp` as TMPDIR, plus `extra`.
export function demoEnvironment(tmp, extra = {}) {
  return {
    ...process.env,
    PATH: `${path.dirname(standIn)}:${process.env.PATH}`,
    TARNWICK_DEMO_FAST: '1',
    TMPDIR: tmp,
    ...extra,
  };
}

/// What the stand-in prints for the demo script with these parameters, as
/// raw lines with their colour sequences.
export function standInOutput({ token, backend, edr, extension }) {
  const args = ['-NonInteractive', '-NoProfile', '-ExecutionPolicy', 'Bypass', '-File', demoScript,
    '-token', token, '-backendHost', backend];
  if (!edr) args.push('-no_bitdefender');
  if (!extension) args.push('-no_chrome_extension');
  const out = execFileSync(standIn, args, { env: { ...process.env, TARNWICK_DEMO_FAST: '1' }, encoding: 'utf8' });
  return out.split('\n').slice(0, -1);
}

/// Process ids whose command line or environment holds `marker` (a unique
/// temporary folder): the installer, the stand-in and what it started.
export async function processesMentioning(marker) {
  const found = [];
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    for (const file of ['cmdline', 'environ']) {
      try {
        if ((await readFile(`/proc/${entry}/${file}`, 'latin1')).includes(marker)) {
          found.push(Number(entry));
          break;
        }
      } catch {
        // gone meanwhile, or not ours to read
      }
    }
  }
  return found;
}
