// The library views against the real binary and the fake Ollama: an image file
// dropped on the Studio gives its settings back ("Use these settings"), a folder
// uploaded in browser mode is imported with its duplicates, unreadable files and
// subfolder, and two images are compared with the wipe moved by keyboard.
// Fixture images are PNGs made byte by byte (harness.mjs), with a "parameters"
// text chunk as the classic web UI writes it.
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { callFromPage, openAccepted, openBrowser, png, pngText, shot, skipWithoutFakes, startBrishka, startFakes } from '../harness.mjs';

const MODEL = 'x/z-image-turbo:latest';


const FOX_PROMPT = 'a "red" fox\nin the snow, golden hour';
const FOX = `${FOX_PROMPT}\nNegative prompt: blurry, lowres\nSteps: 23, Sampler: Euler a, CFG scale: 7, Seed: 123456789, Size: 832x1216, Model: z-image-turbo`;
const OWL_PROMPT = 'an owl on a branch at night';
const OWL = `${OWL_PROMPT}\nSteps: 12, Sampler: DPM++ 2M, CFG scale: 5, Seed: 42, Size: 320x240, Model: z-image-turbo`;

/** Closes every notice, so that none covers what a screenshot shows. */
async function closeNotices(page) {
  const close = page.locator('.toast .btn-close');
  while ((await close.count()) > 0) await close.first().click();
}

/** Drops a file on the Studio, on one of the two targets that show while it is dragged. */
async function dropFile(page, bytes, name, target) {
  const handle = await page.evaluateHandle(
    ({ data, name }) => {
      const transfer = new DataTransfer();
      const raw = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
      transfer.items.add(new File([raw], name, { type: 'image/png' }));
      return transfer;
    },
    { data: bytes.toString('base64'), name },
  );
  await page.locator('.studio').dispatchEvent('dragover', { dataTransfer: handle });
  await page.locator(`[data-drop="${target}"]`).dispatchEvent('drop', { dataTransfer: handle });
}

const UPLOAD = '**/api/call/ImportImageFiles';

/**
 * Holds the folder upload's batch number `which` (from 1) until release(); batches()
 * tells how many were sent so far, stop() lets every later batch through untouched.
 */
async function holdUploadBatch(page, which) {
  let release;
  const held = new Promise((done) => (release = done));
  let sent = 0;
  await page.route(UPLOAD, async (route) => {
    if (++sent === which) await held;
    await route.continue();
  });
  return { release, batches: () => sent, stop: () => page.unroute(UPLOAD) };
}

describe('the library', { skip: skipWithoutFakes, timeout: 300_000 }, () => {
  let fakes;
  let app;
  let browser;
  let page;
  let folder;

  before(async () => {
    fakes = await startFakes();
    app = await startBrishka({ config: { ollama_url: fakes.ollama, selected_model: MODEL } });
    browser = await openBrowser({ viewport: { width: 1280, height: 860 } });
    page = browser.page;
    await openAccepted(page, app);
    await page.locator('html[data-event-stream="open"]').waitFor({ state: 'attached' });
    await page.locator('.connection-badge', { hasText: 'Online' }).waitFor();

    // The folder to import: two images with settings (one in a subfolder), a copy of
    // one of them, a PNG whose bytes are broken and a text file.
    folder = mkdtempSync(join(tmpdir(), 'brishka-e2e-import-'));
    mkdirSync(join(folder, 'shots', 'night'), { recursive: true });
    writeFileSync(join(folder, 'shots', 'fox.png'), pngText(832, 1216, FOX));
    writeFileSync(join(folder, 'shots', 'night', 'owl.png'), png(320, 240, { from: [10, 10, 60], to: [120, 200, 255], parameters: OWL }));
    copyFileSync(join(folder, 'shots', 'fox.png'), join(folder, 'shots', 'fox copy.png'));
    writeFileSync(join(folder, 'shots', 'broken.png'), Buffer.concat([png(8, 8).subarray(0, 40), Buffer.from('not the rest of a picture')]));
    writeFileSync(join(folder, 'shots', 'notes.txt'), 'not an image');
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    await fakes?.stop();
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  test('an image dropped on the Studio gives its settings back, a size added for it', async () => {
    await dropFile(page, pngText(832, 1216, FOX), 'fox.png', 'reuse');
    const card = page.getByTestId('reuse-card');
    await card.getByRole('heading', { name: 'Read from Stable Diffusion web UI' }).waitFor();
    for (const text of ['blurry, lowres', '123456789', '23', '832 x 1216', 'Euler a']) await card.getByText(text, { exact: true }).waitFor();
    assert.equal(await card.getByRole('checkbox', { name: 'Add 832x1216 as a new size' }).isChecked(), true);
    await shot(page, 'reuse-card-light');

    await card.getByRole('button', { name: 'Use these settings' }).click();
    await card.waitFor({ state: 'detached' });
    assert.equal(await page.getByRole('textbox', { name: 'Prompt', exact: true }).inputValue(), FOX_PROMPT);
    assert.equal(await page.getByRole('spinbutton', { name: 'Seed' }).inputValue(), '123456789');
    await page.getByText('Refinement Steps — 23').waitFor();
    const size = page.locator('#studio-size');
    await page.waitForFunction(() => document.querySelector('#studio-size')?.selectedOptions[0]?.textContent?.includes('(832x1216)'));
    assert.match(await size.locator('option:checked').textContent(), /832x1216/);
    assert.equal(await page.locator('#studio-model').inputValue(), MODEL);
    // The Studio's negative prompt field, where this build has one, takes the image's.
    const negative = page.locator('#studio-negative-prompt');
    if ((await negative.count()) > 0) assert.equal(await negative.inputValue(), 'blurry, lowres');
    // The size stays for later: it is one of the sizes now.
    const sizes = (await callFromPage(page, 'GetImageSizes')).result;
    assert.ok(sizes.some((s) => s.width === 832 && s.height === 1216));

    // The same request generates: the panel's settings went into it.
    await page.getByRole('textbox', { name: 'Prompt', exact: true }).press('Control+Enter');
    await page.getByText('Image generated successfully!').first().waitFor({ timeout: 30_000 });
    const made = (await callFromPage(page, 'GetHistory')).result.find((e) => e.prompt === FOX_PROMPT);
    assert.deepEqual([made.width, made.height, made.seed, made.num_inference_steps], [832, 1216, 123456789, 23]);
  });

  test('an image without settings says so and can still be analysed; the drop on "analyse" goes straight there', async () => {
    await page.getByTestId('reuse-file').setInputFiles({ name: 'plain.png', mimeType: 'image/png', buffer: png(64, 64) });
    const card = page.getByTestId('reuse-card');
    await card.getByRole('heading', { name: 'No settings found in this image' }).waitFor();
    assert.equal(await card.getByRole('button', { name: 'Use these settings' }).count(), 0);
    await card.getByRole('button', { name: 'Analyze image' }).click();
    const dialog = page.getByRole('dialog', { name: 'Analyze Image Region' });
    await dialog.waitFor();
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });

    await dropFile(page, pngText(64, 64, OWL), 'owl.png', 'analyze');
    await dialog.waitFor();
    assert.equal(await page.getByTestId('reuse-card').count(), 0);
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  });

  test('a folder uploaded in the browser: images of the subfolder in, duplicates and unreadable files told', async () => {
    await page.goto(`${app.base}#/settings/data`);
    const card = page.locator('section', { has: page.getByRole('heading', { name: 'Import images from a folder' }) });
    // Hold the first batch, to see the progress and to stop between batches.
    const hold = await holdUploadBatch(page, 1);
    const chooser = page.waitForEvent('filechooser');
    await card.getByRole('button', { name: 'Choose a folder…' }).click();
    await (await chooser).setFiles(join(folder, 'shots'));
    const progress = page.getByTestId('import-progress');
    await progress.getByText('0 of 4 files').waitFor();
    assert.equal(await card.getByRole('button', { name: 'Choose a folder…' }).isDisabled(), true);
    // The library stays usable meanwhile.
    await page.goto(`${app.base}#/organizer`);
    await page.getByRole('heading', { name: 'Organizer' }).waitFor();
    await page.goto(`${app.base}#/settings/data`);
    await progress.waitFor();
    hold.release();

    const result = page.getByTestId('import-result');
    await result.getByText('2 imported, 1 already in the library, 2 skipped.').waitFor();
    await result.getByText('notes.txt', { exact: true }).waitFor();
    await result.getByText('broken.png', { exact: true }).waitFor();
    await hold.stop();
    await closeNotices(page);
    await result.getByRole('list', { name: 'Skipped files' }).scrollIntoViewIfNeeded();
    await shot(page, 'import-result-light');

    const history = (await callFromPage(page, 'GetHistory')).result;
    const fox = history.find((e) => e.prompt === FOX_PROMPT && e.tags?.includes('imported'));
    const owl = history.find((e) => e.prompt === OWL_PROMPT);
    assert.ok(fox && owl, 'both prompts are entries of the history');
    assert.ok(owl.tags.includes('imported') && owl.tags.includes('webui'), JSON.stringify(owl.tags));
    assert.deepEqual([fox.seed, fox.num_inference_steps, fox.width, fox.height], [123456789, 23, 832, 1216]);

    // Again: nothing new.
    const again = page.waitForEvent('filechooser');
    await card.getByRole('button', { name: 'Choose a folder…' }).click();
    await (await again).setFiles(join(folder, 'shots'));
    await result.getByText('0 imported, 3 already in the library, 2 skipped.').waitFor();
  });

  test('an upload stopped between batches keeps what is done', async () => {
    const many = mkdtempSync(join(tmpdir(), 'brishka-e2e-many-'));
    try {
      const pattern = 'a test pattern\nSteps: 4, Seed: 1, Size: 16x16';
      for (let i = 0; i < 90; i++) writeFileSync(join(many, `p${String(i).padStart(2, '0')}.png`), png(16, 16, { from: [i * 2, 0, 0], to: [0, i * 2, 255], parameters: pattern }));
      // The second of three batches waits until the cancel was asked for.
      const hold = await holdUploadBatch(page, 2);
      const chooser = page.waitForEvent('filechooser');
      await page.getByRole('button', { name: 'Choose a folder…' }).click();
      await (await chooser).setFiles(many);
      const progress = page.getByTestId('import-progress');
      await progress.getByText('40 of 90 files').waitFor();
      await progress.getByText(/^· about \d+ s left$/).waitFor();
      await closeNotices(page);
      await progress.scrollIntoViewIfNeeded();
      await shot(page, 'import-progress-light');
      await progress.getByRole('button', { name: 'Cancel' }).click();
      await page.getByRole('button', { name: 'Stopping…' }).waitFor();
      hold.release();
      const result = page.getByTestId('import-result');
      await result.getByText('Import cancelled; what was imported stays.').waitFor();
      await result.getByText('80 imported, 0 already in the library, 0 skipped.').waitFor();
      assert.equal(hold.batches(), 2);
      await hold.stop();
    } finally {
      rmSync(many, { recursive: true, force: true });
    }
  });

  test('a file gone before its batch is read is listed as skipped, the rest imported', async () => {
    const some = mkdtempSync(join(tmpdir(), 'brishka-e2e-gone-'));
    try {
      const pattern = 'another test pattern\nSteps: 4, Seed: 2, Size: 16x16';
      for (let i = 0; i < 41; i++) writeFileSync(join(some, `q${String(i).padStart(2, '0')}.png`), png(16, 16, { from: [255, i * 3, 0], to: [0, 0, i * 3], parameters: pattern }));
      const hold = await holdUploadBatch(page, 1);
      const chooser = page.waitForEvent('filechooser');
      await page.getByRole('button', { name: 'Choose a folder…' }).click();
      await (await chooser).setFiles(some);
      await page.getByTestId('import-progress').getByText('0 of 41 files').waitFor();
      rmSync(join(some, 'q40.png'));
      hold.release();
      const result = page.getByTestId('import-result');
      await result.getByText('40 imported, 0 already in the library, 1 skipped.').waitFor();
      assert.match(await result.getByRole('listitem').textContent(), /^q40\.png: could not be read:/);
      await hold.stop();
    } finally {
      rmSync(some, { recursive: true, force: true });
    }
  });

  test('two images compared: picked in the history panel, wipe moved by keyboard, S swaps, settings told apart', async () => {
    await page.goto(`${app.base}#/`);
    const history = (await callFromPage(page, 'GetHistory')).result;
    const fox = history.find((e) => e.prompt === FOX_PROMPT && e.tags?.includes('imported'));
    const owl = history.find((e) => e.prompt === OWL_PROMPT);
    const row = (entry) => page.locator(`.history-row[data-entry-id="${entry.id}"] .history-row-main`);
    await row(fox).click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Compare…' }).click();
    await page.getByRole('status').filter({ hasText: 'To compare with:' }).waitFor();
    await row(owl).click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Compare with the picked entry' }).click();

    await page.getByRole('heading', { name: 'Compare images' }).waitFor();
    const slider = page.getByRole('slider', { name: 'Wipe between image A and image B' });
    assert.equal(await slider.getAttribute('aria-valuenow'), '50');
    await slider.focus();
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    assert.equal(await slider.getAttribute('aria-valuenow'), '40');
    await page.keyboard.press('Shift+ArrowRight');
    assert.equal(await slider.getAttribute('aria-valuenow'), '41');
    await page.keyboard.press('End');
    assert.equal(await slider.getAttribute('aria-valuenow'), '100');
    for (let i = 0; i < 6; i++) await page.keyboard.press('ArrowLeft');
    assert.equal(await slider.getAttribute('aria-valuenow'), '70');

    const table = page.getByTestId('compare-table');
    const cells = async (name) => table.getByRole('row', { name: new RegExp(`^${name}`) }).getByRole('cell').allTextContents();
    assert.deepEqual(await cells('Seed'), ['123456789', '42']);
    assert.deepEqual(await cells('Image Size'), ['832 x 1216', '320 x 240']);
    assert.equal(await table.getByRole('row', { name: /^Seed/ }).getAttribute('data-differs'), 'true');
    assert.equal(await table.getByRole('row', { name: /^Model/ }).getAttribute('data-differs'), null);
    const diff = page.getByTestId('prompt-diff');
    assert.ok((await diff.locator('del').allTextContents()).map((w) => w.trim()).includes('fox'));
    assert.ok((await diff.locator('ins').allTextContents()).map((w) => w.trim()).includes('owl'));
    await closeNotices(page);
    await shot(page, 'compare-wipe-light');

    const before = page.url();
    await page.keyboard.press('s');
    await page.waitForURL((url) => url.toString() !== before);
    assert.deepEqual(await cells('Seed'), ['42', '123456789']);

    await page.getByRole('button', { name: 'Side by side' }).click();
    await page.locator('.compare-pane').first().hover();
    await page.mouse.wheel(0, -200);
    await page.waitForFunction(() => document.querySelector('.compare-pane img')?.style.transform.includes('scale(1.25)'));
    const transforms = await page.locator('.compare-pane img').evaluateAll((imgs) => imgs.map((i) => i.style.transform));
    assert.equal(transforms[0], transforms[1]);
    assert.match(transforms[0], /scale\(1\.25\)/);
    await shot(page, 'compare-side-light');

    // Dark, as it looks there.
    await page.evaluate(() => localStorage.setItem('theme', 'dark'));
    await page.getByRole('button', { name: 'Slider', exact: true }).click();
    await page.reload();
    await page.locator('html[data-bs-theme="dark"]').waitFor({ state: 'attached' });
    await slider.waitFor();
    await shot(page, 'compare-wipe-dark');

    // The organizer compares its two selected entries.
    await page.goto(`${app.base}#/organizer`);
    await page.getByRole('button', { name: OWL_PROMPT }).click();
    await page.getByRole('button', { name: /^a "red" fox in the snow/ }).first().click({ modifiers: ['Control'] });
    await page.getByRole('button', { name: 'Compare', exact: true }).click();
    await page.getByRole('heading', { name: 'Compare images' }).waitFor();
    assert.equal((await cells('Seed')).length, 2);

    // The Studio's strip: Ctrl and a click on another image of the open entry.
    const patterns = (await callFromPage(page, 'GetHistory')).result.find((e) => e.prompt === 'a test pattern');
    const images = (await callFromPage(page, 'GetImagesForHistoryID', patterns.id)).result;
    await page.goto(`${app.base}#/`);
    await row(patterns).click();
    const strip = page.getByRole('listbox', { name: 'Images' }).getByRole('option');
    await strip.nth(1).waitFor();
    await strip.nth(0).click();
    await strip.nth(1).click({ modifiers: ['Control'] });
    await page.getByRole('heading', { name: 'Compare images' }).waitFor();
    assert.ok(page.url().endsWith(`#/compare/${images[0].id}/${images[1].id}`), page.url());
  });

  test('the reuse card and the import result in dark', async () => {
    await page.goto(`${app.base}#/`);
    await page.locator('html[data-bs-theme="dark"][data-event-stream="open"]').waitFor({ state: 'attached' });
    await page.getByTestId('reuse-file').setInputFiles({ name: 'fox.png', mimeType: 'image/png', buffer: pngText(832, 1216, FOX) });
    await page.getByTestId('reuse-card').getByRole('heading', { name: 'Read from Stable Diffusion web UI' }).waitFor();
    await shot(page, 'reuse-card-dark');
    await page.getByTestId('reuse-card').getByRole('button', { name: 'Close' }).click();

    // "Copy settings" in the details puts the web UI's text of the image on the clipboard.
    const owl = (await callFromPage(page, 'GetHistory')).result.find((e) => e.prompt === OWL_PROMPT);
    const owlImage = (await callFromPage(page, 'GetImagesForHistoryID', owl.id)).result[0];
    await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(app.base).origin });
    await page.goto(`${app.base}#/image/${owlImage.id}`);
    await page.getByRole('button', { name: 'Copy settings' }).click();
    await page.getByText('Settings copied to the clipboard').waitFor();
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    assert.equal(copied, (await callFromPage(page, 'GetImageSettingsText', owlImage.id)).result);
    assert.match(copied, /^an owl on a branch at night\n/);
    assert.match(copied, /Seed: 42/);

    await page.goto(`${app.base}#/settings/data`);
    // A reload forgot the last import: the result of one more, of files seen before.
    await page.getByTestId('import-upload').setInputFiles(join(folder, 'shots'));
    const result = page.getByTestId('import-result');
    await result.getByText('0 imported, 3 already in the library, 2 skipped.').waitFor();
    await closeNotices(page);
    await result.getByRole('list', { name: 'Skipped files' }).scrollIntoViewIfNeeded();
    await shot(page, 'import-result-dark');
    assert.deepEqual(browser.problems, []);
  });
});
