// Starts `brishka --headless` with a fresh HOME and token, and opens its page in
// Debian's Chromium through playwright-core. No browser is ever downloaded.
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));

export const BINARY = resolve(here, process.env.BRISHKA_BIN ?? '../build/brishka');
export const CHROMIUM = process.env.CHROMIUM_BIN ?? '/usr/bin/chromium';

/** A reason to skip the suite, or false when everything it needs is there. */
export const skipReason = !existsSync(BINARY)
  ? `Brishka binary not found at ${BINARY}: build it first or set BRISHKA_BIN`
  : !existsSync(CHROMIUM)
    ? `Chromium not found at ${CHROMIUM}: install Debian's chromium or set CHROMIUM_BIN`
    : false;

const READY_LINE = /^Brishka (\S+) serving at (http:\/\/127\.0\.0\.1:\d+\/)\?token=([0-9a-zA-Z]+)$/;

/**
 * Runs the backend until stop(). Resolves once it printed its address line.
 * BRISHKA_ASSETS (optional) serves the page from a folder instead of the binary.
 */
export async function startBrishka() {
  const home = mkdtempSync(join(tmpdir(), 'brishka-e2e-home-'));
  const token = randomBytes(16).toString('hex');
  const args = ['--headless', '--listen', '127.0.0.1:0'];
  if (process.env.BRISHKA_ASSETS) args.push('--assets', resolve(process.env.BRISHKA_ASSETS));
  const child = spawn(BINARY, args, {
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, '.config'), BRISHKA_TOKEN: token, BRISHKA_SECRET_STORE: 'file' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => {
    stderr = (stderr + chunk).slice(-4000);
  });
  const exited = new Promise((done) => child.once('exit', (code, signal) => done({ code, signal })));

  const line = await new Promise((done, fail) => {
    const lines = createInterface({ input: child.stdout });
    const timer = setTimeout(() => fail(new Error(`no address line within 15 s; stderr:\n${stderr}`)), 15000);
    lines.on('line', (text) => {
      const m = READY_LINE.exec(text.trim());
      if (!m) return;
      clearTimeout(timer);
      done(m);
    });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      fail(new Error(`brishka exited (${code ?? signal}) before serving; stderr:\n${stderr}`));
    });
  });
  const [, version, base, printedToken] = line;
  if (printedToken !== token) throw new Error('brishka printed another token than BRISHKA_TOKEN');

  return {
    version,
    base,
    url: `${base}?token=${token}`,
    home,
    /** Resolves with { code, signal } when the process ends by itself or by stop(). */
    exited,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        const killer = setTimeout(() => child.kill('SIGKILL'), 5000);
        await exited;
        clearTimeout(killer);
      }
      rmSync(home, { recursive: true, force: true });
    },
  };
}

/** A Chromium with a fresh profile; options go to the browser context (colorScheme, locale, ...). */
export async function openBrowser(options = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'brishka-e2e-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
    viewport: { width: 1024, height: 768 },
    ...options,
  });
  const page = context.pages()[0] ?? (await context.newPage());
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  // The page must live within the server's Content-Security-Policy.
  page.on('console', (m) => {
    if (m.type() === 'error' && /Content Security Policy|Refused to/.test(m.text())) problems.push(m.text());
  });
  return {
    context,
    page,
    /** Uncaught errors and CSP refusals of the page so far. */
    problems,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** Opens the page with the token and accepts the first-start notice. */
export async function openAccepted(page, app) {
  await page.goto(app.url);
  await page.getByRole('button', { name: 'I Understand & Accept' }).click();
}
