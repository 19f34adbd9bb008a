// Load on the backend, against the real binary and the fake Ollama:
//   - SOAK_GENERATIONS generations (1,000) queued at once and run at the queue's
//     default limit of 4, with the backend's RSS sampled from start to end;
//   - then LOAD_CLIENTS event-stream clients (200) stay connected the whole time,
//   - LOAD_RATE requests per second (500), half commands and half thumbnails of a
//     small library, for LOAD_SECONDS (60).
// Prints the latency percentiles of each kind, every error, how many stream clients
// were still connected at the end, and the backend's RSS and threads at the start,
// at their peak and at the end. Exits non-zero on any error.
//
// Run: node bench/load_soak.mjs (BRISHKA_BIN, BRISHKA_FAKES_BIN as for e2e).
import http from 'node:http';
import { readFileSync } from 'node:fs';
import { skipWithoutFakes, startBrishka, startFakes } from '../e2e/harness.mjs';

const CLIENTS = Number(process.env.LOAD_CLIENTS ?? 200);
const RATE = Number(process.env.LOAD_RATE ?? 500);
const SECONDS = Number(process.env.LOAD_SECONDS ?? 60);
const IMAGES = 20;
const GENERATIONS = Number(process.env.SOAK_GENERATIONS ?? 1000);
const MODEL = 'x/z-image-turbo:latest';

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))] ?? NaN;
}

/** RSS in MiB and thread count of a process, read from /proc. */
function usage(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(status)?.[1] ?? NaN);
  return { rss: field('VmRSS') / 1024, threads: field('Threads') };
}

/** A plain HTTP client that carries the session cookie and the page's own origin. */
function client(base, cookie) {
  const url = new URL(base);
  const agent = new http.Agent({ keepAlive: true, maxSockets: 64 });
  const request = (method, path, body) =>
    new Promise((done, fail) => {
      const headers = { Cookie: cookie, Origin: url.origin };
      if (body !== undefined) headers['Content-Type'] = 'application/json';
      const req = http.request({ host: url.hostname, port: url.port, method, path, headers, agent }, (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => done({ status: res.statusCode, body: Buffer.concat(chunks) }));
        res.on('error', fail);
      });
      req.on('error', fail);
      req.setTimeout(30_000, () => req.destroy(new Error('no answer within 30 s')));
      req.end(body === undefined ? undefined : JSON.stringify(body));
    });
  return {
    call: async (command, ...args) => {
      const answer = await request('POST', `/api/call/${command}`, args);
      if (answer.status !== 200) throw new Error(`${command}: HTTP ${answer.status}`);
      const parsed = JSON.parse(answer.body.toString());
      if (parsed.error) throw new Error(`${command}: ${parsed.error}`);
      return parsed.result;
    },
    get: (path) => request('GET', path),
    close: () => agent.destroy(),
  };
}

/** Opens the page address with its token once; the answer sets the session cookie. */
async function sessionCookie(app) {
  const answer = await fetch(app.url, { redirect: 'manual' });
  const cookie = answer.headers.getSetCookie().map((c) => c.split(';')[0]).join('; ');
  if (!cookie) throw new Error(`no session cookie from ${app.base}`);
  return cookie;
}

/** An event-stream client; counts the events it receives until closed. */
function streamClient(base, cookie) {
  const url = new URL(base);
  const state = { events: 0, open: false, error: null };
  const req = http.get({ host: url.hostname, port: url.port, path: '/api/events', headers: { Cookie: cookie, Accept: 'text/event-stream' } }, (res) => {
    state.open = res.statusCode === 200;
    if (!state.open) state.error = `HTTP ${res.statusCode}`;
    res.on('data', (c) => (state.events += (c.toString().match(/^data:/gm) ?? []).length));
    res.on('end', () => (state.open = false));
  });
  req.on('error', (e) => {
    state.open = false;
    state.error ??= e.message;
  });
  return { state, close: () => req.destroy() };
}

/** Queues `count` generations and waits until the library has that many more images. */
async function generate(api, count, watch) {
  const before = (await api.call('GetTotalImageStats')).total_images ?? 0;
  for (let i = 0; i < count; i++)
    await api.call('QueueGenerateImage', { user_prompt: `load ${i}`, generation_prompt: `load ${i}`, model: MODEL, width: 512, height: 512, seed: -1, batch_anchors: true });
  for (;;) {
    const made = ((await api.call('GetTotalImageStats')).total_images ?? 0) - before;
    watch?.(made);
    if (made >= count) return;
    const failed = (await api.call('GetQueueState')).find((job) => job.status === 'failed');
    if (failed) throw new Error(`a generation failed: ${JSON.stringify(failed)}`);
    await new Promise((r) => setTimeout(r, 250));
  }
}

/** Image paths of the newest entries, as the thumbnail route takes them. */
async function libraryFiles(api) {
  const files = (await api.call('GetHistory')).map((e) => e.image_url).filter(Boolean);
  return files.map((f) => (f.includes('.brkimg/') ? f.slice(f.indexOf('.brkimg/') + 8) : f.replace(/^\/images\//, '')));
}

async function generationBurst(api, pid) {
  const start = usage(pid);
  let peak = start;
  const samples = [];
  const began = performance.now();
  await generate(api, GENERATIONS, (made) => {
    const now = usage(pid);
    samples.push([made, now.rss]);
    peak = { rss: Math.max(peak.rss, now.rss), threads: Math.max(peak.threads, now.threads) };
  });
  const end = usage(pid);
  const seconds = (performance.now() - began) / 1000;
  const at = (share) => samples.find(([made]) => made >= share * GENERATIONS)?.[1]?.toFixed(1) ?? '-';
  console.log(`generations: ${GENERATIONS} in ${seconds.toFixed(1)} s (${(GENERATIONS / seconds).toFixed(1)}/s)`);
  console.log(`generations: RSS start ${start.rss.toFixed(1)} MiB, at 25/50/75 % ${at(0.25)}/${at(0.5)}/${at(0.75)} MiB, peak ${peak.rss.toFixed(1)} MiB, end ${end.rss.toFixed(1)} MiB; threads peak ${peak.threads}`);
}

async function main() {
  if (skipWithoutFakes) {
    console.log(`load_soak skipped: ${skipWithoutFakes}`);
    return;
  }
  const fakes = await startFakes();
  const app = await startBrishka({ config: { ollama_url: fakes.ollama, selected_model: MODEL } });
  const errors = new Map();
  const fail = (kind, e) => errors.set(`${kind}: ${e.message ?? e}`, (errors.get(`${kind}: ${e.message ?? e}`) ?? 0) + 1);
  try {
    const cookie = await sessionCookie(app);
    const api = client(app.base, cookie);
    await generationBurst(api, app.pid);
    const files = await libraryFiles(api);
    const start = usage(app.pid);
    const streams = Array.from({ length: CLIENTS }, () => streamClient(app.base, cookie));
    await new Promise((r) => setTimeout(r, 1000));

    const commands = ['GetHistory', 'GetConfig', 'GetQueueState', 'ListFolders', 'GetTotalImageStats'];
    const latencies = { command: [], thumbnail: [] };
    let peak = start;
    const sampler = setInterval(() => {
      const now = usage(app.pid);
      peak = { rss: Math.max(peak.rss, now.rss), threads: Math.max(peak.threads, now.threads) };
    }, 250);
    const pending = [];
    const began = performance.now();
    for (let n = 0; performance.now() - began < SECONDS * 1000; n++) {
      // Paced by the clock, so a slow answer does not lower the rate asked for.
      const due = began + (n * 1000) / RATE;
      const wait = due - performance.now();
      if (wait > 1) await new Promise((r) => setTimeout(r, wait));
      const t0 = performance.now();
      if (n % 2 === 0) {
        const command = commands[(n / 2) % commands.length];
        pending.push(api.call(command).then(() => latencies.command.push(performance.now() - t0), (e) => fail('command', e)));
      } else {
        const size = [64, 128, 256][n % 3];
        const file = files[n % files.length];
        pending.push(
          api.get(`/thumbnail/?img=${encodeURIComponent(file)}&w=${size}&h=${size}`).then(
            (a) => (a.status === 200 ? latencies.thumbnail.push(performance.now() - t0) : fail('thumbnail', new Error(`HTTP ${a.status}`))),
            (e) => fail('thumbnail', e),
          ),
        );
      }
    }
    await Promise.all(pending);
    const elapsed = (performance.now() - began) / 1000;
    clearInterval(sampler);
    const end = usage(app.pid);
    const connected = streams.filter((s) => s.state.open).length;
    for (const s of streams) if (s.state.error) fail('event stream', new Error(s.state.error));
    streams.forEach((s) => s.close());
    api.close();

    const sent = latencies.command.length + latencies.thumbnail.length;
    console.log(`load: ${sent} answers in ${elapsed.toFixed(1)} s (${(sent / elapsed).toFixed(0)}/s asked ${RATE}/s), ${CLIENTS} event-stream clients`);
    for (const [kind, values] of Object.entries(latencies)) {
      const sorted = values.sort((a, b) => a - b);
      console.log(
        `load: ${kind.padEnd(9)} ${String(sorted.length).padStart(6)} answers  p50 ${percentile(sorted, 50).toFixed(2)} ms  p95 ${percentile(sorted, 95).toFixed(2)} ms  p99 ${percentile(sorted, 99).toFixed(2)} ms  max ${(sorted.at(-1) ?? NaN).toFixed(1)} ms`,
      );
    }
    console.log(`load: event-stream clients still connected at the end: ${connected} of ${CLIENTS}`);
    console.log(`load: RSS start ${start.rss.toFixed(1)} MiB, peak ${peak.rss.toFixed(1)} MiB, end ${end.rss.toFixed(1)} MiB; threads start ${start.threads}, peak ${peak.threads}, end ${end.threads}`);
    if (connected < CLIENTS) fail('event stream', new Error(`${CLIENTS - connected} clients lost`));
    for (const [what, count] of errors) console.log(`load: ERROR ${what} (x${count})`);
    if (errors.size > 0) process.exitCode = 1;
  } finally {
    await app.stop();
    await fakes.stop();
  }
}

await main();
