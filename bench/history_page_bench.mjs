// Page figures of the history panel and the organizer with 10,000 entries, in
// headless Chromium against the real program:
//   - first screen: time from the answers being read to the first rows painted
//     (goal < 300 ms),
//   - scrolling top to bottom: frame times at p95 (goal: within one frame at 60 Hz;
//     the interval between two frames drawn on time is 16.7 ms give or take the
//     timer's half millisecond, so that is the least a p95 can read), the frames dropped
//     (intervals over 25 ms, which tell a frame not drawn from an interval's jitter
//     around 16.7 ms)
//     and the longest task (goal: none over 50 ms),
//   - the most elements the document held while scrolling (goal < 2,000).
// Both views read the library a page at a time: the panel through a search that every
// entry matches, as the view nears the end of what is loaded; the organizer through the
// list, while its grid (which keeps room for every entry from the folder counts) draws
// places not read yet. Scrolling goes on until every page has arrived, so it covers
// every entry.
//
// Run: node bench/history_page_bench.mjs (BRISHKA_BIN, BRISHKA_ASSETS as for e2e).
import { openAccepted, openBrowser, skipReason, startBrishka } from '../e2e/harness.mjs';

const ENTRIES = Number(process.env.BENCH_ENTRIES ?? 10000);
const FRAME_MS = 1000 / 60;

async function fill(page) {
  await page.evaluate(async (count) => {
    const call = (name, args) =>
      fetch(`/api/call/${name}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(args) }).then((r) => r.json());
    const folders = [1];
    for (const name of ['Posters', 'Trips', 'Portraits']) folders.push((await call('CreateFolder', [name])).result.id);
    for (let start = 0; start < count; start += 100) {
      const batch = [];
      for (let i = start; i < Math.min(count, start + 100); i++) {
        batch.push(
          call('AddPromptToHistory', [
            {
              prompt: `bench entry ${i}: a lighthouse on a cliff at dusk, oil painting, warm light`,
              model: 'flux:latest',
              width: 1024,
              height: 768,
              num_inference_steps: 4,
              seed: i,
              brand_anchor_name: '',
              brand_anchor_id: 0,
              brand_anchor_ids: [],
              tags: ['bench', `tag${i % 40}`],
              parent_id: null,
              folder_id: folders[i % folders.length],
              batch_anchors: false,
            },
          ]),
        );
      }
      await Promise.all(batch);
    }
  }, ENTRIES);
}

/**
 * Runs in the page: once the answers of all `names` have been read and `selector` is
 * drawn, the milliseconds from the last answer to the frame after go to
 * window.__firstScreen. Installed before the page loads (addInitScript) or into a
 * page that is open (evaluate).
 */
function watchFirstScreen({ names, selector }) {
  window.__answerAt = 0;
  window.__firstScreen = undefined;
  const seen = new Set();
  const json = Response.prototype.json;
  Response.prototype.json = async function () {
    const value = await json.call(this);
    const name = names.find((n) => this.url.endsWith(`/api/call/${n}`));
    if (name) seen.add(name);
    if (name && seen.size === names.length) window.__answerAt = performance.now();
    return value;
  };
  const check = () => {
    if (window.__answerAt && document.querySelector(selector)) {
      requestAnimationFrame(() => (window.__firstScreen = performance.now() - window.__answerAt));
    } else requestAnimationFrame(check);
  };
  requestAnimationFrame(check);
}

async function firstScreen(page) {
  await page.waitForFunction(() => window.__firstScreen !== undefined, null, { timeout: 120_000 });
  return page.evaluate(() => window.__firstScreen);
}

/**
 * Scrolls the element from top to bottom a step per frame, and on at the bottom while
 * later pages arrive (until its height stays the same for a second and, when the
 * element says how many entries it holds in all, they are all read); frame times, long
 * tasks, most elements.
 */
function scrollThrough(page, selector) {
  return page.evaluate(
    (sel) =>
      new Promise((done) => {
        const box = document.querySelector(sel);
        const longTasks = [];
        const observer = new PerformanceObserver((list) => longTasks.push(...list.getEntries().map((e) => e.duration)));
        observer.observe({ type: 'longtask' });
        const frames = [];
        let most = 0;
        let last = performance.now();
        const step = Math.max(40, box.clientHeight / 3);
        let height = box.scrollHeight;
        let still = 0;
        const tick = (now) => {
          frames.push(now - last);
          last = now;
          most = Math.max(most, document.getElementsByTagName('*').length);
          const atEnd = box.scrollTop + box.clientHeight >= box.scrollHeight - 1;
          const allRead = box.dataset.total === undefined || box.dataset.loaded === box.dataset.total;
          if (box.scrollHeight !== height || !allRead) {
            height = box.scrollHeight;
            still = 0;
          } else if (atEnd) still++;
          if (atEnd && still >= 60) {
            observer.disconnect();
            frames.sort((a, b) => a - b);
            done({
              frames: frames.length,
              p95: frames[Math.floor(frames.length * 0.95)] ?? 0,
              // A frame's interval jitters around 16.7 ms; one that took the time of
              // one and a half or more was a frame not drawn.
              dropped: frames.filter((f) => f > 25).length,
              longestTask: Math.max(0, ...longTasks),
              longTasks: longTasks.length,
              mostElements: most,
              height: box.scrollHeight,
            });
            return;
          }
          box.scrollTop += step;
          requestAnimationFrame(tick);
        };
        requestAnimationFrame((now) => {
          last = now;
          requestAnimationFrame(tick);
        });
      }),
    selector,
  );
}

function report(name, first, scroll) {
  const row = (label, value, goal, good) => console.log(`${name.padEnd(10)} ${label.padEnd(30)} ${value.padStart(10)}   goal ${goal.padEnd(10)} ${good ? 'ok' : 'MISSED'}`);
  row('first screen after data', `${first.toFixed(1)} ms`, '< 300 ms', first < 300);
  row(`frame time p95 (${scroll.frames} frames)`, `${scroll.p95.toFixed(2)} ms`, '<= 1 frame', scroll.p95 <= FRAME_MS + 0.5);
  console.log(`${name.padEnd(10)} ${'frames dropped (over 25 ms)'.padEnd(30)} ${String(scroll.dropped).padStart(10)}   of ${scroll.frames} (${((100 * scroll.dropped) / scroll.frames).toFixed(1)} %)`);
  row(`longest task (${scroll.longTasks} over 50)`, `${scroll.longestTask.toFixed(0)} ms`, '<= 50 ms', scroll.longestTask <= 50);
  row('most elements while scrolling', String(scroll.mostElements), '< 2000', scroll.mostElements < 2000);
}

if (skipReason) {
  console.log(`history_page bench skipped: ${skipReason}`);
  process.exit(0);
}

const app = await startBrishka();
const browser = await openBrowser({ viewport: { width: 1280, height: 800 } });
try {
  const { page } = browser;
  await openAccepted(page, app);
  const t0 = Date.now();
  await fill(page);
  console.log(`history_page: ${ENTRIES} entries made through the bridge in ${((Date.now() - t0) / 1000).toFixed(1)} s`);

  // The panel: a search that every entry matches.
  await page.goto(`${app.base}#/`);
  const search = page.getByPlaceholder('Search tags...');
  if ((await search.count()) === 0) {
    console.log('panel      skipped: the Studio does not draw its history column yet');
  } else {
    // The filter starts at the Studio's folder; the benchmark lists every folder.
    await page.getByRole('button', { name: 'Filter by Folder' }).click();
    await page.locator('.dropdown-menu.show').getByRole('button', { name: 'All Folders', exact: true }).click();
    await page.evaluate(watchFirstScreen, { names: ['SearchHistoryPage'], selector: '.history-row' });
    await search.fill('bench entry');
    const first = await firstScreen(page);
    const rows = await page.locator('.history-row').count();
    console.log(`panel      rows in the document: ${rows}`);
    const scroll = await scrollThrough(page, '.history-list');
    // Rows are 96 px high: the list's full height tells how many entries were reached.
    console.log(`panel      entries reached by scrolling: ${Math.round(scroll.height / 96)}`);
    report('panel', first, scroll);
  }

  // The organizer: the list a page at a time, in a page of its own, since the Studio's
  // page already holds the answers it would start from.
  const organizer = await browser.context.newPage();
  await organizer.addInitScript(watchFirstScreen, { names: ['GetHistoryPage', 'ListFolders'], selector: '.organizer-card:not(.is-unread)' });
  await organizer.goto(`${app.base}#/organizer`);
  report('organizer', await firstScreen(organizer), await scrollThrough(organizer, '.organizer-grid'));
  const grid = await organizer.locator('.organizer-grid').evaluate((g) => `${g.dataset.loaded ?? '?'} of ${g.dataset.total ?? '?'}`);
  console.log(`organizer  entries reached by scrolling: ${grid}`);
  if (browser.problems.length) console.log('page problems:', browser.problems);
} finally {
  await browser.close();
  await app.stop();
}
