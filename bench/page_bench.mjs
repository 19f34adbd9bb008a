// The page's figures against the real binary and the fake Ollama, in headless
// Chromium: how soon the Studio is ready with 10,000 history entries, how fast a
// key reaches the screen with 50 jobs queued (and with none, for the browser's own
// part), how many thumbnails an entry of 200 images asks for, and how large the entry
// script is. Prints each beside its goal.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';
import { callFromPage, openBrowser, skipWithoutFakes, startBrishka, startFakes, waitForCall } from '../e2e/harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const MODEL = 'x/z-image-turbo:latest';

function report(name, value, unit, goal) {
  console.log(`${name.padEnd(58)} ${String(value).padStart(10)} ${unit.padEnd(6)} goal ${goal}`);
}

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))] ?? NaN;
}

function entryScriptGzip() {
  const assets = resolve(here, '../frontend/dist/assets');
  const entry = readdirSync(assets).find((f) => /^index-.*\.js$/.test(f));
  if (!entry) return null;
  return gzipSync(readFileSync(join(assets, entry))).length;
}

const waitForCommands = (page, names) =>
  page.waitForFunction(
    (wanted) => wanted.every((n) => performance.getEntriesByType('resource').some((e) => e.name.endsWith(`/api/call/${n}`) && e.responseEnd > 0)),
    names,
  );

async function studioReady(page, app) {
  const samples = [];
  await page.goto(`${app.base}#/`);
  for (let round = 0; round < 5; round++) {
    await page.reload();
    await page.locator('#studio-model option', { hasText: MODEL }).first().waitFor({ state: 'attached' });
    await waitForCommands(page, ['GetBrandAnchors', 'GetModelCapabilities', 'GetConfig']);
    samples.push(
      await page.evaluate(() => {
        const done = (n) => performance.getEntriesByType('resource').find((e) => e.name.endsWith(`/api/call/${n}`))?.responseEnd ?? 0;
        // Ready: the model list and the anchors have arrived and been drawn; the prompt takes keys.
        const textarea = document.getElementById('studio-prompt');
        return textarea && !textarea.disabled ? Math.max(done('GetModelCapabilities'), done('GetBrandAnchors'), done('GetConfig')) : NaN;
      }),
    );
  }
  return percentile(samples, 50);
}

/** Types into `field`; each keydown's time to the frame after it, and how many Event Timing counts over 16 ms. */
async function typingLatency(page, field = '#studio-prompt') {
  await page.evaluate(() => {
    window.__keyToPaint = [];
    window.__slowEvents = 0;
    if (window.__keyWatch) return;
    window.__keyWatch = true;
    document.addEventListener(
      'keydown',
      (e) => {
        const start = e.timeStamp;
        requestAnimationFrame(() => setTimeout(() => window.__keyToPaint.push(performance.now() - start), 0));
      },
      true,
    );
    new PerformanceObserver((list) => {
      window.__slowEvents += list.getEntries().filter((e) => e.name === 'keydown' && e.duration > 16).length;
    }).observe({ type: 'event', durationThreshold: 16, buffered: false });
  });
  await page.locator(field).click();
  await page.keyboard.type('a quiet harbour at dawn with fishing boats and gulls '.repeat(2), { delay: 30 });
  await page.waitForTimeout(300);
  const figures = await page.evaluate(() => ({ samples: window.__keyToPaint, slow: window.__slowEvents }));
  await page.locator(field).fill('');
  return figures;
}

function reportTyping(label, typing) {
  report(`Key to paint${label}, p95`, percentile(typing.samples, 95).toFixed(1), 'ms', '< 16 ms');
  report(`Key to paint${label}, median / longest`, `${percentile(typing.samples, 50).toFixed(1)} / ${Math.max(...typing.samples).toFixed(1)}`, 'ms', 'longest <= 50 ms');
  report(`Keydown events over 16 ms (Event Timing)${label}`, `${typing.slow}/${typing.samples.length}`, '', '0');
}

const queueInto = (page, entryId, params) =>
  callFromPage(page, 'QueueGenerateImage', {
    user_prompt: 'two hundred images',
    generation_prompt: 'two hundred images',
    model: params.model,
    width: params.width,
    height: params.height,
    history_id: entryId,
    seed: -1,
    num_inference_steps: 0,
    batch_anchors: true,
    parent_id: 0,
  });

/** Grows one entry to 200 images, then opens it in a fresh browser and counts the thumbnails it asks for. */
async function thumbnailsOfLargeEntry(page, app) {
  await page.locator('#studio-prompt').fill('two hundred images');
  await page.locator('#studio-prompt').press('Control+Enter');
  await page.locator('.toast', { hasText: 'Image generated successfully!' }).last().click();
  await page.locator('.studio-strip-item').first().waitFor();
  const entryId = Number(await page.evaluate(() => localStorage.getItem('brk_last_history_id')));
  const first = (await callFromPage(page, 'GetImagesForHistoryID', entryId)).result[0];
  const params = (await callFromPage(page, 'GetImageDetails', first.id)).result;
  for (let i = 0; i < 199; i++) await queueInto(page, entryId, params);
  await waitForCall(page, 'GetImagesForHistoryID', [entryId], (images) => images?.length >= 200, { timeout: 300_000, every: 1000 });

  const fresh = await openBrowser();
  try {
    const thumbnails = new Set();
    fresh.page.on('request', (r) => {
      if (r.url().includes('/thumbnail/') && r.url().includes('w=128')) thumbnails.add(r.url());
    });
    await fresh.page.goto(app.url);
    await fresh.page.getByRole('button', { name: 'I Understand & Accept' }).click();
    await fresh.page.locator('html[data-event-stream="open"]').waitFor({ state: 'attached' });
    await queueInto(fresh.page, entryId, params);
    await fresh.page.locator('.toast', { hasText: 'Image generated successfully!' }).last().click();
    // Every image the entry holds now (a loaded machine may have let one more in).
    const held = (await callFromPage(fresh.page, 'GetImagesForHistoryID', entryId)).result.length;
    await fresh.page
      .locator('.studio-strip-item')
      .nth(held - 1)
      .waitFor({ state: 'attached', timeout: 60_000 })
      .catch(async (e) => {
        throw new Error(`the strip shows ${await fresh.page.locator('.studio-strip-item').count()} of the entry's ${held} images: ${e.message}`);
      });
    await fresh.page.waitForTimeout(1500);
    const visible = await fresh.page.locator('.studio-strip').evaluate((strip) => {
      const box = strip.getBoundingClientRect();
      return [...strip.children].filter((c) => c.getBoundingClientRect().left < box.right).length;
    });
    return { requested: thumbnails.size, items: await fresh.page.locator('.studio-strip-item').count(), visible };
  } finally {
    await fresh.close();
  }
}

async function main() {
  if (skipWithoutFakes) {
    console.log(`page_bench skipped: ${skipWithoutFakes}`);
    return;
  }
  const gzip = entryScriptGzip();
  if (gzip !== null) report('Entry script, gzip', (gzip / 1024).toFixed(1), 'KB', '< 250 KB');

  // Images come quickly: the entry of 200 images is made by the fake, not waited for.
  const fakes = await startFakes({ imageDelayMs: 100 });
  const app = await startBrishka({ config: { ollama_url: fakes.ollama, selected_model: MODEL } });
  const browser = await openBrowser();
  try {
    const { page } = browser;
    await page.goto(app.url);
    await page.getByRole('button', { name: 'I Understand & Accept' }).click();
    const entries = Array.from({ length: 10_000 }, (_, i) => ({ prompt: `entry ${i} of the library, a scene with a lighthouse`, model: MODEL, width: 1024, height: 1024, tags: [`tag${i % 50}`] }));
    await callFromPage(page, 'ImportHistory', entries);
    report('Studio ready with 10,000 entries (median of 5)', (await studioReady(page, app)).toFixed(0), 'ms', '< 500 ms');

    // The same typing with nothing queued, and into a page that holds nothing but a
    // text field: what the browser's own frame takes. A key waits for the next frame
    // (up to 16.7 ms at 60 Hz), so even that page reads more than 16 ms at p95.
    reportTyping(', nothing queued', await typingLatency(page));
    const bare = await browser.context.newPage();
    await bare.setContent('<!doctype html><textarea id="bare" rows="6" cols="60"></textarea>');
    reportTyping(', a bare text field', await typingLatency(bare, '#bare'));
    await bare.close();

    await fakes.control('fault', { path: '/api/generate', kind: 'hang' });
    for (let i = 0; i < 50; i++) {
      await callFromPage(page, 'QueueGenerateImage', { user_prompt: `held ${i}`, generation_prompt: `held ${i}`, model: MODEL, width: 512, height: 512, seed: -1, batch_anchors: true });
    }
    await page.getByRole('button', { name: 'Show Queue' }).click();
    reportTyping(' with 50 jobs queued', await typingLatency(page));
    await fakes.control('reset');
    await waitForCall(page, 'GetQueueState', [], (jobs) => !jobs?.some((j) => j.status === 'pending' || j.status === 'running'), { timeout: 120_000, every: 500 });

    const large = await thumbnailsOfLargeEntry(page, app);
    report(`Thumbnails requested opening an entry of ${large.items} images`, large.requested, '', `<= ${large.visible} visible + the 100 px margin`);
  } finally {
    await browser.close();
    await app.stop();
    await fakes.stop();
  }
}

await main();
