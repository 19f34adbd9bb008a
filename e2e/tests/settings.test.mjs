// The settings pages against brishka --headless and the three fake model servers.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, describe, test } from 'node:test';
import { callFromPage, FAKES, openAccepted, openBrowser, skipWithoutFakes, startBrishka } from '../harness.mjs';

/** All three fake servers; `control(server, route, body)` scripts one of them. */
async function startAllFakes() {
  const child = spawn(FAKES, ['--pull-interval-ms', '40'], { stdio: ['ignore', 'pipe', 'pipe'] });
  const urls = await new Promise((done, fail) => {
    const found = {};
    const timer = setTimeout(() => fail(new Error('the fake servers printed no addresses within 10 s')), 10000);
    createInterface({ input: child.stdout }).on('line', (line) => {
      const m = /^(ollama|imageapi|upscale) (http:\/\/127\.0\.0\.1:\d+)(\S*)$/.exec(line.trim());
      if (!m) return;
      found[m[1]] = { base: m[2], url: m[2] + m[3] };
      if (Object.keys(found).length === 3) {
        clearTimeout(timer);
        done(found);
      }
    });
    child.once('exit', (code) => fail(new Error(`the fake servers exited (${code})`)));
  });
  return {
    urls,
    async control(server, route, body = {}) {
      const answer = await fetch(`${urls[server].base}/__fake/${route}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(body),
      });
      if (!answer.ok) throw new Error(`${server} /__fake/${route}: ${answer.status}`);
    },
    stop() {
      child.kill('SIGTERM');
    },
  };
}

const SHOTS = process.env.BRISHKA_SCREENSHOTS;
const ROUTES = ['', 'general', 'anchors', 'sizes', 'data', 'server-models', 'ollama', 'image-api', 'upscale', 'analysis', 'optimization', 'translation'];

describe('settings pages', { skip: skipWithoutFakes }, () => {
  let fakes;
  let app;
  let browser;
  let page;

  before(async () => {
    fakes = await startAllFakes();
    app = await startBrishka({
      config: {
        ollama_url: fakes.urls.ollama.url,
        selected_model: 'x/z-image-turbo:latest',
        upscale_url: '',
        upscale_model: 'missing-model',
      },
    });
    browser = await openBrowser({ colorScheme: 'light', acceptDownloads: true });
    page = browser.page;
    await openAccepted(page, app);
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    fakes?.stop();
  });

  const open = async (route) => {
    await page.goto(`${app.base}#/settings${route ? `/${route}` : ''}`);
    await page.locator('.settings-content h1').first().waitFor();
  };
  const config = async () => (await callFromPage(page, 'GetConfig')).result;
  const notice = (text) => page.locator('.toast', { hasText: text }).first().waitFor();
  const dialog = () => page.getByRole('dialog');

  test('the guard: Cancel keeps the edits, Discard drops them, Save saves and leaves', async () => {
    await open('general');
    const timeout = page.getByLabel('Generation Timeout (seconds)');
    await timeout.fill('900');
    await page.getByRole('button', { name: 'Back to Studio' }).click();
    await dialog().getByRole('button', { name: 'Cancel' }).click();
    await dialog().waitFor({ state: 'detached' });
    assert.equal(await timeout.inputValue(), '900');
    assert.match(page.url(), /#\/settings\/general$/);

    await page.getByRole('button', { name: 'Back to Studio' }).click();
    await dialog().getByRole('button', { name: 'Discard Changes' }).click();
    await page.waitForURL(/#\/$/);
    assert.equal((await config()).generation_timeout, 300);

    await open('general');
    await page.getByLabel('Generation Timeout (seconds)').fill('900');
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    await dialog().getByRole('button', { name: 'Save Changes' }).click();
    // The general page's own title also says "Settings": wait for the hub's address.
    await page.waitForURL(/#\/settings$/);
    assert.equal((await config()).generation_timeout, 900);
  });

  test('bad numbers and addresses show field messages and save nothing', async () => {
    await open('general');
    await page.getByLabel('Global Parallel Jobs').fill('99');
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await page.getByText('Enter a whole number from 1 to 16.').waitFor();
    // Back to the stored value: the page is clean again and may be left.
    await page.getByLabel('Global Parallel Jobs').fill('4');
    await open('image-api');
    for (const bad of ['javascript:alert(1)', 'file:///etc/passwd', 'http://exa mple.org']) {
      await page.getByLabel('Service URL').fill(bad);
      await page.getByRole('button', { name: 'Save', exact: true }).click();
      await page.getByText('Enter an address that starts with http:// or https://, without spaces.').waitFor();
    }
    await page.getByLabel('Service URL').fill('');
    const before = await config();
    assert.equal(before.max_parallel_jobs, 4);
    assert.equal(before.image_api_url, '');
  });

  test('brand anchors are added, edited, switched and deleted', async () => {
    await open('anchors');
    await page.getByRole('button', { name: 'Add Brand Anchor' }).click();
    await page.getByLabel('Name').fill('<b>E2E</b> Noir');
    await page.getByLabel('Group').fill('Cinematic');
    await page.getByLabel('Favorite').check();
    await page.getByLabel('Prompt', { exact: true }).fill('black and white, hard shadows');
    await page.getByRole('button', { name: 'Add', exact: true }).click();
    await notice('Added successfully');
    const card = page.getByTestId('anchor-card').filter({ hasText: '<b>E2E</b> Noir' });
    await card.getByText('Cinematic').waitFor();

    await card.getByRole('button', { name: 'Edit' }).click();
    await page.getByLabel('Prompt', { exact: true }).fill('black and white, rain');
    await page.getByRole('button', { name: 'Update' }).click();
    await notice('Updated successfully');
    await card.getByText('black and white, rain').waitFor();

    // By keyboard: the switch sits where notices appear.
    await card.locator('input[type=checkbox]').press('Space');
    await page.waitForFunction(() =>
      [...document.querySelectorAll('[data-testid=anchor-card]')].some((c) => c.textContent.includes('E2E') && c.classList.contains('settings-item-off')),
    );
    let stored = (await callFromPage(page, 'GetBrandAnchors')).result.find((a) => a.name === '<b>E2E</b> Noir');
    assert.deepEqual([stored.group, stored.is_favorite, stored.is_enabled, stored.prompt], ['Cinematic', true, false, 'black and white, rain']);

    await card.getByRole('button', { name: 'Delete' }).click();
    await dialog().getByRole('button', { name: 'Delete' }).click();
    await notice('Deleted successfully');
    await card.waitFor({ state: 'detached' });
    stored = (await callFromPage(page, 'GetBrandAnchors')).result.find((a) => a.name === '<b>E2E</b> Noir');
    assert.equal(stored, undefined);
  });

  test('image sizes are added, edited, switched and deleted; bad sides are refused', async () => {
    await open('sizes');
    await page.getByRole('button', { name: 'Add Image Size' }).click();
    await page.getByLabel('Name').fill('E2E Banner');
    await page.getByLabel('Width').fill('1000');
    await page.getByLabel('Height').fill('512');
    await page.getByRole('button', { name: 'Add', exact: true }).click();
    await page.getByText('Width and height must lie between 256 and 4096 pixels, in steps of 32.').waitFor();
    await page.getByLabel('Width').fill('1536');
    await page.getByRole('button', { name: 'Add', exact: true }).click();
    await notice('Added successfully');
    const card = page.getByTestId('size-card').filter({ hasText: 'E2E Banner' });
    await card.getByText('1536 x 512').waitFor();
    assert.equal((await card.locator('.settings-glyph').textContent()).trim(), '▭');

    await card.getByRole('button', { name: 'Edit' }).click();
    await page.getByLabel('Height').fill('2048');
    await page.getByRole('button', { name: 'Update' }).click();
    await card.getByText('1536 x 2048').waitFor();
    // By keyboard: the switch sits where notices appear.
    await card.locator('input[type=checkbox]').press('Space');
    await page.waitForFunction(() =>
      [...document.querySelectorAll('[data-testid=size-card]')].some((c) => c.textContent.includes('E2E Banner') && c.classList.contains('settings-item-off')),
    );
    const stored = (await callFromPage(page, 'GetImageSizes')).result.find((s) => s.name === 'E2E Banner');
    assert.deepEqual([stored.width, stored.height, stored.is_enabled], [1536, 2048, false]);

    await card.getByRole('button', { name: 'Delete' }).click();
    await dialog().getByRole('button', { name: 'Delete' }).click();
    await card.waitFor({ state: 'detached' });
  });

  test('the models page checks the connection and saves the model selection', async () => {
    await open('ollama');
    await page.getByRole('button', { name: 'Check Connection' }).click();
    await notice('Connection successful. Models updated.');
    await page.getByRole('checkbox', { name: 'qwen3-vl:4b' }).check();
    await page.getByRole('checkbox', { name: 'x/z-image-turbo:latest' }).check();
    await page.getByLabel('Default Model').selectOption('x/z-image-turbo:latest');
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await notice('Configuration saved successfully!');
    const saved = await config();
    assert.deepEqual(saved.enabled_models, ['qwen3-vl:4b', 'x/z-image-turbo:latest']);
    assert.equal(saved.selected_model, 'x/z-image-turbo:latest');
  });

  test('a key is kept as the mask and never shown in clear after saving', async () => {
    await open('ollama');
    const key = page.getByLabel('API Key (Optional):');
    await key.fill('sk-e2e-very-secret');
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await notice('Configuration saved successfully!');
    await page.waitForFunction(() => document.querySelector('#settings-api_key')?.value === '********');
    const html = await page.content();
    assert.ok(!html.includes('sk-e2e-very-secret'));
    assert.equal((await config()).api_key, '********');
    // Saved again unchanged, the mask keeps the key.
    await page.getByLabel('Optimization Model').selectOption('translategemma:4b');
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await notice('Configuration saved successfully!');
    assert.equal((await config()).api_key, '********');
    assert.ok(!readFileSync(join(app.home, '.brishka', 'config.json'), 'utf8').includes('sk-e2e-very-secret'));
  });

  test('recommended models download with progress to "Installed", a failed one offers "Retry"', async () => {
    // The server lists only the image model, so every recommended model is missing.
    const onlyImageModel = JSON.stringify({ models: [{ name: 'x/z-image-turbo:latest', model: 'x/z-image-turbo:latest', size: 1, digest: 'a', details: {} }] });
    await fakes.control('ollama', 'fault', { path: '/api/tags', kind: 'status', status: 200, body: onlyImageModel });
    await fakes.control('ollama', 'fault', { path: '/api/pull', kind: 'error_line', body: 'max retries exceeded: unexpected EOF', times: 1 });
    await fakes.control('ollama', 'config', { pull_interval_ms: 120 });
    await open('ollama');
    await page.getByRole('button', { name: 'Check Connection' }).click();
    await notice('Connection successful. Models updated.');

    const improvement = page.getByTestId('recommended-gnokit/improve-prompt');
    await improvement.getByRole('button', { name: 'Download' }).click();
    await improvement.getByRole('button', { name: 'Retry' }).waitFor();
    await improvement.getByText('max retries exceeded').first().waitFor();
    assert.match(await improvement.getAttribute('class'), /border-danger/);

    const analysis = page.getByTestId('recommended-qwen3-vl:4b');
    await analysis.getByRole('button', { name: 'Download' }).click();
    await analysis.locator('.progress').waitFor();
    await analysis.getByText(/\d+%/).waitFor();
    if (SHOTS) await analysis.screenshot({ path: join(SHOTS, 'settings-download-progress.png') });
    await analysis.getByText('Installed').waitFor({ timeout: 20000 });
    assert.match(await analysis.getAttribute('class'), /border-success/);

    await improvement.getByRole('button', { name: 'Retry' }).click();
    await improvement.getByText('Installed').waitFor({ timeout: 20000 });
    await fakes.control('ollama', 'reset');
    await fakes.control('ollama', 'config', { pull_interval_ms: 40 });
  });

  test('the image API: a hanging or garbled check gives the button back; a good one unlocks Enable', async () => {
    await open('image-api');
    const enable = page.getByLabel('Enable', { exact: true });
    const check = page.getByRole('button', { name: 'Check Connection' });
    assert.equal(await enable.isDisabled(), true);
    await page.getByText('Verify connection to enable').waitFor();
    await page.getByLabel('Service URL').fill(`${fakes.urls.imageapi.url}/v1`);

    await fakes.control('imageapi', 'fault', { path: '/v1/models', kind: 'garbage', times: 1 });
    await check.click();
    await notice('Image API connection failed: ');
    await fakes.control('imageapi', 'fault', { path: '/v1/models', kind: 'hang', times: 1 });
    await check.click();
    const checkButtonIs = (disabled, timeout = 5000) =>
      page.waitForFunction(
        (d) => [...document.querySelectorAll('button')].some((b) => b.textContent === 'Check Connection' && b.disabled === d),
        disabled,
        { timeout },
      );
    await checkButtonIs(true);
    // The page stays usable while the check waits, and the button comes back when it gives up.
    await page.getByLabel('Generate all images via the image API (replaces Ollama)').check();
    await checkButtonIs(false, 20000);
    assert.equal(await enable.isDisabled(), true);
    await fakes.control('imageapi', 'release');

    await check.click();
    await notice('Connected to the image API! Models loaded.');
    await page.getByTestId('image-api-models').getByText('openai/flux-schnell').waitFor();
    await enable.check();
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await notice('Configuration saved successfully!');
    const saved = await config();
    assert.deepEqual([saved.enable_image_api, saved.image_api_for_all], [true, true]);
  });

  test('the upscaling check loads the models and sets the first one', async () => {
    await open('upscale');
    await page.getByLabel('Service URL').fill(fakes.urls.upscale.url);
    await page.getByRole('button', { name: 'Check Connection' }).click();
    await notice('Connected to Upscale Service! Models loaded.');
    assert.equal(await page.getByLabel('Upscale Model').inputValue(), 'realesrgan-x4plus');
    await page.getByLabel('Enable', { exact: true }).check();
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await notice('Configuration saved successfully!');
    const saved = await config();
    assert.deepEqual([saved.upscale_model, saved.enable_upscale, saved.upscale_url], ['realesrgan-x4plus', true, fakes.urls.upscale.url]);
  });

  test('the image folder moves with a progress bar', async () => {
    const images = join(app.home, '.brkimg', '1024x1024');
    mkdirSync(images, { recursive: true });
    for (let i = 0; i < 24; i++) writeFileSync(join(images, `img_${i}.png`), randomBytes(256 * 1024));
    // Another file system makes the move copy file by file (a rename sends no progress).
    const target = join('/dev/shm', `brishka-e2e-move-${randomBytes(4).toString('hex')}`);
    const copies = statSync('/dev/shm', { throwIfNoEntry: false })?.dev !== statSync(app.home).dev;
    try {
      await open('data');
      await page.getByText('24 files, 6.0 MB').waitFor();
      await page.evaluate(() => {
        window.__moveProgress = [];
        new MutationObserver(() => {
          const p = document.querySelector('[data-testid=move-progress]');
          if (p && document.querySelector('.settings-content .progress')) window.__moveProgress.push(p.textContent);
        }).observe(document.body, { subtree: true, childList: true, characterData: true });
      });
      await page.getByRole('button', { name: 'Move to another folder…' }).click();
      // Headless: no native folder dialog, so the path is typed.
      await dialog().getByLabel('Folder path').fill(target);
      await dialog().getByRole('button', { name: 'Apply' }).click();
      await dialog().getByText(`to: ${target}`).waitFor();
      await dialog().getByRole('button', { name: 'Move', exact: true }).click();
      await notice(`Images moved to ${target}.`);
      await page.getByTestId('image-folder-path').getByText(target).waitFor();
      await page.getByRole('button', { name: 'Move back to default folder' }).waitFor();
      if (copies) {
        const seen = await page.evaluate(() => window.__moveProgress);
        assert.ok(seen.length > 0, 'the progress bar was shown');
        assert.match(seen.at(-1), /^\d+ \/ 24 · .+ \/ 6\.0 MB$/);
      }
      await page.getByRole('button', { name: 'Move back to default folder' }).click();
      await dialog().getByRole('button', { name: 'Move', exact: true }).click();
      await page.getByTestId('image-folder-path').getByText(join(app.home, '.brkimg')).waitFor();
      await page.getByText('Default', { exact: true }).waitFor();
    } finally {
      rmSync(target, { recursive: true, force: true });
    }
  });

  test('export and import through the browser', async () => {
    await open('data');
    const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'Export History' }).click()]);
    assert.match(download.suggestedFilename(), /^brk_history_export_\d{8}\.json$/);
    const today = new Date().toISOString().slice(0, 10).replaceAll('-', '');
    assert.equal(download.suggestedFilename(), `brk_history_export_${today}.json`);
    assert.ok(Array.isArray(JSON.parse(readFileSync(await download.path(), 'utf8')) ?? []));
    await notice('History exported successfully!');

    const file = join(app.home, 'import.json');
    writeFileSync(file, JSON.stringify([{ prompt: 'e2e imported fox', model: 'x/z-image-turbo:latest', width: 1024, height: 1024, timestamp: '2025-03-05T10:00:00Z' }]));
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.getByRole('button', { name: 'Import History' }).click()]);
    await chooser.setFiles(file);
    await notice('Imported 1 new entries. Skipped 0 duplicates.');
  });

  test('a language switch changes every visible text at once', async () => {
    await open('general');
    const english = ['Back to Studio', 'General Application Settings', 'Queue & Parallelism', 'Save', 'Image Output Format'];
    const text = () => page.locator('body').innerText();
    await page.getByText('Queue & Parallelism').first().waitFor();
    for (const t of english) assert.ok((await text()).includes(t), t);
    await page.getByLabel('Select Language').selectOption('de');
    await page.getByRole('heading', { name: 'Allgemeine Anwendungseinstellungen' }).waitFor();
    const german = await text();
    for (const t of english) assert.ok(!german.includes(t), `still English: ${t}`);
    await page.getByLabel('Sprache wählen').selectOption('es');
    await page.getByRole('button', { name: 'Volver al estudio' }).waitFor();
    await page.getByLabel('Elegir idioma').selectOption('en');
    await page.getByRole('button', { name: 'Back to Studio' }).waitFor();
  });

  test('every page in light and dark', { skip: !SHOTS }, async () => {
    // Notices of the tests before would cover the pages.
    await page.locator('.toast').first().waitFor({ state: 'detached', timeout: 15000 });
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme });
      for (const route of ROUTES) {
        await page.setViewportSize({ width: 1024, height: 768 });
        await open(route);
        await page.waitForLoadState('networkidle');
        await page.waitForFunction(() => [...document.images].every((i) => i.complete && i.naturalWidth > 0));
        // The settings column scrolls inside the frame: grow the window to show all of it.
        const height = await page.evaluate(() => document.querySelector('.settings-frame').scrollHeight);
        await page.setViewportSize({ width: 1024, height: Math.max(768, Math.ceil(height)) });
        await page.screenshot({ path: join(SHOTS, `settings-${route || 'dashboard'}-${scheme}.png`) });
      }
    }
    await page.setViewportSize({ width: 1024, height: 768 });
    await page.emulateMedia({ colorScheme: 'light' });
    assert.deepEqual(browser.problems, []);
  });

  test('the page had no errors', () => {
    assert.deepEqual(browser.problems, []);
  });
});
