// Resident memory of the desktop window: the real program with its WebKitGTK view in a
// virtual display (Xvfb) against the fake model servers, summed over the program and
// every process it starts (WebKit's web and network processes). Two moments:
//   1. the Studio open on an empty library, once the page has settled,
//   2. after browsing a library of 10,000 entries: the organizer scrolled from top to
//      bottom and back, then the Studio's history column scrolled the same way.
// Before them, a hello-world WebKitGTK window with WebKit's defaults (bench/bare_webview,
// built beside the program) is measured the same way: the floor that WebKit itself sets
// on this machine.
// Goal: under 350 MB in all at both moments. Each figure is the resident set (RSS) the
// issue measured; the proportional set (PSS, shared pages split between the processes
// that map them) is printed beside it, since RSS counts the shared libraries of each
// process in full.
//
// Run: node bench/window_memory.mjs (BRISHKA_BIN, BRISHKA_FAKES_BIN as for e2e; needs
// Xvfb, dbus-run-session and xdotool). BENCH_ENTRIES changes the library size;
// BENCH_FBDIR=<folder> keeps the virtual screen at each moment there (XWD files);
// BENCH_MAPS=N lists each process's N largest mappings by RSS (files, heap, anonymous),
// to see what a process holds.
import { spawn, spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { BINARY, skipWithoutFakes, startFakes } from '../e2e/harness.mjs';

const ENTRIES = Number(process.env.BENCH_ENTRIES ?? 10000);
const WIDTH = 1280;
const HEIGHT = 860;
const GOAL_MB = 350;
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

const missing = ['Xvfb', 'dbus-run-session', 'xdotool'].filter((tool) => spawnSync('sh', ['-c', `command -v ${tool}`]).status !== 0);
if (skipWithoutFakes || missing.length) {
  console.log(`window_memory skipped: ${skipWithoutFakes || `missing ${missing.join(', ')}`}`);
  process.exit(0);
}

/** A virtual display of its own; resolves with its name (":N") once it takes clients. */
async function startDisplay() {
  const pictures = process.env.BENCH_FBDIR ? ['-fbdir', process.env.BENCH_FBDIR] : [];
  const xvfb = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', `${WIDTH}x${HEIGHT}x24`, '-nolisten', 'tcp', ...pictures], { stdio: ['ignore', 'pipe', 'ignore'] });
  const number = await new Promise((done, fail) => {
    xvfb.stdout.once('data', (chunk) => done(String(chunk).trim()));
    xvfb.once('exit', () => fail(new Error('Xvfb ended before it took clients')));
  });
  return { name: `:${number}`, stop: () => xvfb.kill('SIGTERM') };
}

/** Every process below `root` (its children, theirs, ...), with `root` itself. */
function processTree(root) {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // The process ended while the list was read.
    }
  }
  const tree = [root];
  for (let i = 0; i < tree.length; i++) for (const [pid, parent] of parents) if (parent === tree[i]) tree.push(pid);
  return tree;
}

/** RSS and PSS in MB per process name, summed over the tree below `root`. */
function memory(root) {
  const byName = new Map();
  for (const pid of processTree(root)) {
    try {
      const name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      const rss = Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);
      const pss = Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))?.[1] ?? 0);
      const sum = byName.get(name) ?? { rss: 0, pss: 0 };
      byName.set(name, { rss: sum.rss + rss / 1024, pss: sum.pss + pss / 1024 });
    } catch {
      // The process ended while it was read.
    }
  }
  return byName;
}

/** RSS in MB of each mapped file (or [heap], [anon], ...) of one process, largest first. */
function mappings(pid) {
  const bySource = new Map();
  let source = '';
  for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \d+\s*(.*)$/.exec(line);
    if (head) source = head[1] || '[anon]';
    else if (line.startsWith('Rss:')) bySource.set(source, (bySource.get(source) ?? 0) + Number(/(\d+)/.exec(line)[1]) / 1024);
  }
  return [...bySource].sort((a, b) => b[1] - a[1]);
}

function printMappings(root) {
  const most = Number(process.env.BENCH_MAPS ?? 0);
  if (!most) return;
  for (const pid of processTree(root)) {
    try {
      const name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      const list = mappings(pid);
      if (list.reduce((sum, [, mb]) => sum + mb, 0) < 1) continue;
      console.log(`  ${name} (${pid}), largest mappings:`);
      for (const [source, mb] of list.slice(0, most)) console.log(`    ${mb.toFixed(1).padStart(7)} MB  ${source}`);
    } catch {
      // The process ended while it was read.
    }
  }
}

/** With BENCH_FBDIR, a copy of the virtual screen as it is now. */
function picture(moment) {
  if (process.env.BENCH_FBDIR) copyFileSync(join(process.env.BENCH_FBDIR, 'Xvfb_screen0'), join(process.env.BENCH_FBDIR, `${moment.replace(/\W+/g, '-')}.xwd`));
}

function report(moment, byName) {
  picture(moment);
  const shown = [...byName].filter(([, m]) => m.rss >= 1).sort((a, b) => b[1].rss - a[1].rss);
  const total = shown.reduce((sum, [, m]) => ({ rss: sum.rss + m.rss, pss: sum.pss + m.pss }), { rss: 0, pss: 0 });
  console.log(`${moment}:`);
  for (const [name, m] of shown) console.log(`  ${name.padEnd(22)} RSS ${m.rss.toFixed(0).padStart(5)} MB   PSS ${m.pss.toFixed(0).padStart(5)} MB`);
  console.log(`  ${'all'.padEnd(22)} RSS ${total.rss.toFixed(0).padStart(5)} MB   PSS ${total.pss.toFixed(0).padStart(5)} MB   goal < ${GOAL_MB} MB ${total.rss < GOAL_MB ? 'ok' : 'MISSED'}`);
}

/** A process's name, or '' once it has ended. */
function commOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
}

/** The hello-world window's figures, or a line saying why there are none. */
async function measureBareWindow(env) {
  const bare = process.env.BENCH_BARE_WEBVIEW ?? join(dirname(BINARY), 'bench', 'bare_webview');
  if (!existsSync(bare)) return console.log(`A hello-world WebKitGTK window: not measured (${bare} not built)`);
  const child = spawn('dbus-run-session', ['--', bare], { env, stdio: 'ignore' });
  await sleep(8000);
  const pid = processTree(child.pid).find((p) => commOf(p) === 'bare_webview');
  if (pid === undefined) console.log('A hello-world WebKitGTK window: not measured (it did not start)');
  else {
    report('A hello-world WebKitGTK window (WebKit defaults)', memory(pid));
    process.kill(pid, 'SIGTERM');
  }
  await new Promise((done) => (child.exitCode !== null ? done() : child.once('exit', done)));
}

const display = await startDisplay();
const fakes = await startFakes();
const home = mkdtempSync(join(tmpdir(), 'brishka-window-memory-'));
const token = randomBytes(16).toString('hex');
mkdirSync(join(home, '.brishka'), { recursive: true });
writeFileSync(join(home, '.brishka', 'config.json'), JSON.stringify({ ollama_url: fakes.ollama, selected_model: 'x/z-image-turbo:latest' }));
writeFileSync(join(home, '.brishka', 'window.json'), JSON.stringify({ width: WIDTH, height: HEIGHT, x: 0, y: 0, maximized: false }));
const env = { ...process.env, DISPLAY: display.name, HOME: home, XDG_CONFIG_HOME: join(home, '.config'), BRISHKA_TOKEN: token, BRISHKA_SECRET_STORE: 'file' };
delete env.WAYLAND_DISPLAY;

await measureBareWindow(env);
const app = spawn('dbus-run-session', ['--', BINARY], { env, stdio: ['ignore', 'ignore', 'pipe'] });
let log = '';
app.stderr.on('data', (chunk) => (log = (log + chunk).slice(-20000)));
/** The program's own process, below the session bus runner (the bus is not counted). */
const programPid = () => processTree(app.pid).find((pid) => commOf(pid) === 'brishka');
const xdotool = (...args) => {
  const run = spawnSync('xdotool', args, { env, encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`xdotool ${args.join(' ')}: ${run.stderr}`);
  return run.stdout.trim();
};

try {
  const started = Date.now();
  while (!log.includes('page connected to the event stream')) {
    if (app.exitCode !== null) throw new Error(`brishka ended:\n${log}`);
    if (Date.now() - started > 60_000) throw new Error(`the window's page never connected:\n${log}`);
    await sleep(100);
  }
  const base = /serving at (http:\/\/127\.0\.0\.1:\d+\/)/.exec(log)?.[1];
  if (!base) throw new Error(`no address in the log:\n${log}`);
  const call = async (command, ...args) => {
    const answer = await fetch(`${base}api/call/${command}`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      body: JSON.stringify(args),
    });
    const body = await answer.json();
    if (body.error) throw new Error(`${command}: ${body.error}`);
    return body.result;
  };

  // The keyboard goes where the pointer is (no window manager): accept the first-start
  // notice as a user would, with Tab to its button and Enter.
  xdotool('mousemove', String(WIDTH / 2), String(HEIGHT / 2));
  await sleep(1500);
  xdotool('key', 'Tab', 'Return');
  await sleep(8000);
  report('Studio open, empty library', memory(programPid()));
  printMappings(programPid());

  const entries = Array.from({ length: ENTRIES }, (_, i) => ({
    prompt: `entry ${i} of the library, a lighthouse on a cliff at dusk`,
    model: 'x/z-image-turbo:latest',
    width: 1024,
    height: 1024,
    tags: [`tag${i % 50}`],
  }));
  await call('ImportHistory', entries);

  // Where the page puts its controls in a window of this size (the header's icon
  // buttons and the organizer's Back button sit at the right edge).
  const at = { organizer: [1205, 26], back: [1230, 25], grid: [770, 489], history: [1106, 504] };
  const click = ([x, y]) => xdotool('mousemove', String(x), String(y), 'click', '1');
  const wheel = async ([x, y], clicks, button) => {
    xdotool('mousemove', String(x), String(y));
    for (let done = 0; done < clicks; done += 50) {
      xdotool('click', '--repeat', '50', '--delay', '8', button);
      await sleep(20);
    }
  };
  // The organizer from top to bottom and back; then the Studio's history column.
  click(at.organizer);
  await sleep(3000);
  picture('organizer opened');
  await wheel(at.grid, 6000, '5');
  picture('organizer scrolled');
  await wheel(at.grid, 6000, '4');
  click(at.back);
  await sleep(3000);
  await wheel(at.history, 4000, '5');
  await wheel(at.history, 4000, '4');
  await sleep(10_000);
  report(`After browsing ${ENTRIES.toLocaleString('en')} entries`, memory(programPid()));
  printMappings(programPid());
} finally {
  // The window closes as by its close button (dbus-run-session passes no signal on).
  const brishka = programPid();
  if (brishka) process.kill(brishka, 'SIGTERM');
  await new Promise((done) => {
    if (app.exitCode !== null) return done();
    const killer = setTimeout(() => app.kill('SIGKILL'), 10_000);
    app.once('exit', () => {
      clearTimeout(killer);
      done();
    });
  });
  await fakes.stop();
  display.stop();
  rmSync(home, { recursive: true, force: true });
}
