// Starts `brishka --headless` with a fresh HOME and token, and opens its page in
// Debian's Chromium through playwright-core. No browser is ever downloaded.
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { deflateSync } from 'node:zlib';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));

export const BINARY = resolve(here, process.env.BRISHKA_BIN ?? '../build/brishka');
export const CHROMIUM = process.env.CHROMIUM_BIN ?? '/usr/bin/chromium';
export const FAKES = resolve(here, process.env.BRISHKA_FAKES_BIN ?? '../build/tests/fakes/brishka-fake-servers');

/** A reason to skip the suite, or false when everything it needs is there. */
export const skipReason = !existsSync(BINARY)
  ? `Brishka binary not found at ${BINARY}: build it first or set BRISHKA_BIN`
  : !existsSync(CHROMIUM)
    ? `Chromium not found at ${CHROMIUM}: install Debian's chromium or set CHROMIUM_BIN`
    : false;

/** Like skipReason, for tests that also need the fake model servers. */
export const skipWithoutFakes =
  skipReason || (!existsSync(FAKES) ? `fake servers not found at ${FAKES}: build brishka-fake-servers or set BRISHKA_FAKES_BIN` : false);

const READY_LINE = /^Brishka (\S+) serving at (http:\/\/127\.0\.0\.1:\d+\/)\?token=([0-9a-zA-Z]+)$/;

/**
 * Runs the backend until stop(). Resolves once it printed its address line.
 * BRISHKA_ASSETS (optional) serves the page from a folder instead of the binary.
 * `config` (optional) is written to ~/.brishka/config.json before the start.
 */
export async function startBrishka({ config } = {}) {
  const home = mkdtempSync(join(tmpdir(), 'brishka-e2e-home-'));
  if (config) {
    mkdirSync(join(home, '.brishka'), { recursive: true });
    writeFileSync(join(home, '.brishka', 'config.json'), JSON.stringify(config, null, 2));
  }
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
    pid: child.pid,
    url: `${base}?token=${token}`,
    home,
    /** Where the queue kept for the next start is saved. */
    savedQueue: join(home, '.config', 'brishka', 'queue.json'),
    /** Resolves with { code, signal } when the process ends by itself or by stop(). */
    exited,
    /** Sends a signal, e.g. SIGTERM: a close request, as from the window's close button. */
    signal(name) {
      child.kill(name);
    },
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

/**
 * Runs the fake Ollama server (brishka-fake-servers) until stop(). `imageDelayMs`
 * (optional) is the time one image takes. `ollama` is its base URL; control(route, body) posts to its "/__fake/" routes (fault, release, ...),
 * requests() lists what it received.
 */
export async function startFakes({ imageDelayMs } = {}) {
  const fakes = await startFakeServers(['--no-image-api', '--no-upscale', ...(imageDelayMs === undefined ? [] : ['--image-delay-ms', String(imageDelayMs)])]);
  const { ollama } = fakes.urls;
  return {
    ollama,
    control: (route, body = {}) => fakes.control('ollama', route, body),
    async requests() {
      return (await fetch(`${ollama}/__fake/requests`)).json();
    },
    stop: fakes.stop,
  };
}

/**
 * Calls a backend command from inside the page, the way the page's bridge does
 * (same origin, its cookie). Resolves with the answer's body: {result} or {error}.
 */
export function callFromPage(page, command, ...args) {
  return page.evaluate(
    async ({ command, args }) => {
      const answer = await fetch(`/api/call/${command}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(args),
      });
      return answer.json();
    },
    { command, args },
  );
}

/**
 * Calls a command from the page until `until(result)` holds; resolves with that result.
 * Polled from here, not with page.waitForFunction: a page-side predicate that awaits
 * returns a promise, which Playwright takes as true at once.
 */
export async function waitForCall(page, command, args, until, { timeout = 30_000, every = 250 } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const { result } = await callFromPage(page, command, ...args);
    if (until(result)) return result;
    if (Date.now() > end) throw new Error(`${command} did not give the awaited answer within ${timeout} ms; last: ${JSON.stringify(result)?.slice(0, 300)}`);
    await new Promise((done) => setTimeout(done, every));
  }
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

/**
 * Opens the page with the token and accepts the first-start notice. Waits until the
 * notice has faded out: while it fades, its focus trap still takes the keyboard.
 */
export async function openAccepted(page, app, { accept = 'I Understand & Accept' } = {}) {
  await page.goto(app.url);
  const button = page.getByRole('button', { name: accept });
  await button.click();
  await button.waitFor({ state: 'detached' });
}

/** The names brishka-fake-servers prints its servers under, and the flag that leaves each out. */
const FAKE_SERVERS = { ollama: null, imageapi: '--no-image-api', sdcpp: '--no-sdcpp', webui: '--no-webui', upscale: '--no-upscale' };

/**
 * Runs brishka-fake-servers with the given arguments (e.g. ['--generation', '0.32.6',
 * '--no-upscale']) until stop(). Resolves once every server it starts printed its
 * address: `urls` holds them by name (ollama, imageapi, sdcpp, webui, upscale).
 * control(name, route, body) posts to that server's "/__fake/" routes; state(name)
 * reads its "/__fake/state".
 */
export async function startFakeServers(args = []) {
  const expected = Object.entries(FAKE_SERVERS)
    .filter(([, flag]) => flag === null || !args.includes(flag))
    .map(([name]) => name);
  const child = spawn(FAKES, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => {
    stderr = (stderr + chunk).slice(-4000);
  });
  const exited = new Promise((done) => child.once('exit', (code, signal) => done({ code, signal })));
  const urls = await new Promise((done, fail) => {
    const found = {};
    const lines = createInterface({ input: child.stdout });
    const timer = setTimeout(() => fail(new Error(`fake servers printed no addresses within 10 s; stderr:\n${stderr}`)), 10000);
    lines.on('line', (text) => {
      const m = /^(\w+) (http:\/\/127\.0\.0\.1:\d+\S*)$/.exec(text.trim());
      if (!m) return;
      found[m[1]] = m[2];
      if (expected.every((name) => name in found)) {
        clearTimeout(timer);
        done(found);
      }
    });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      fail(new Error(`fake servers exited (${code ?? signal}); stderr:\n${stderr}`));
    });
  });
  // The upscale service prints its API base; the control routes are at its root.
  const root = (name) => (name === 'upscale' ? new URL(urls[name]).origin : urls[name]);
  return {
    urls,
    async control(name, route, body = {}) {
      const answer = await fetch(`${root(name)}/__fake/${route}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(body),
      });
      if (!answer.ok) throw new Error(`${name} /__fake/${route} answered ${answer.status}: ${await answer.text()}`);
    },
    async state(name) {
      return (await fetch(`${root(name)}/__fake/state`)).json();
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        await exited;
      }
    },
  };
}

// Fixture images made in the test: PNG bytes with text chunks, as other tools write them.

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

/** An RGB PNG of a diagonal gradient from `from` to `to`, with an optional "parameters" text. */
export function png(width, height, { from = [40, 90, 200], to = [240, 180, 60], parameters } = {}) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  const rows = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    const row = y * (width * 3 + 1);
    for (let x = 0; x < width; x++) {
      const f = (x / width + y / height) / 2;
      for (let c = 0; c < 3; c++) rows[row + 1 + x * 3 + c] = Math.round(from[c] + (to[c] - from[c]) * f);
    }
  }
  const parts = [Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr)];
  // tEXt holds Latin-1 only: the web UI writes its text as iTXt when it holds more.
  if (parameters) parts.push(chunk('iTXt', Buffer.concat([Buffer.from('parameters\0\0\0\0\0', 'latin1'), Buffer.from(parameters, 'utf8')])));
  parts.push(chunk('IDAT', deflateSync(rows)), chunk('IEND', Buffer.alloc(0)));
  return Buffer.concat(parts);
}

/** A tEXt chunk PNG, the form most files carry. */
export function pngText(width, height, parameters, colours) {
  const bytes = png(width, height, colours);
  const end = bytes.length - 12;
  return Buffer.concat([bytes.subarray(0, end), chunk('tEXt', Buffer.from(`parameters\0${parameters}`, 'latin1')), bytes.subarray(end)]);
}

/** Keeps a picture of `target` (a page or a locator) as <name>.png in BRISHKA_SCREENSHOTS, when set. */
export async function shot(target, name) {
  const folder = process.env.BRISHKA_SCREENSHOTS;
  if (!folder) return;
  mkdirSync(folder, { recursive: true });
  await target.screenshot({ path: join(folder, `${name}.png`) });
}
