// The image servers as the page shows them, against the real binary and the fake
// servers: the progress bar advancing with its step text in the queue card and the
// preview (the fake Ollama streams a progress line per step), the place in the line
// of a stable-diffusion.cpp server that holds the job, the negative prompt reaching
// that server and the image details, Detect on the image server settings, and the
// warning about an Ollama that no longer makes images (0.32.6). Each state is audited
// for accessibility; screenshots go to BRISHKA_SCREENSHOTS when it is set.
import AxeBuilder from '@axe-core/playwright';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { callFromPage, openAccepted, openBrowser, shot, skipWithoutFakes, startBrishka, startFakeServers } from '../harness.mjs';

const MODEL = 'x/z-image-turbo:latest';
// Nine steps (the fake's default) of half a second each: slow enough to watch the bar.
const IMAGE_MS = 4500;


const prompt = (page) => page.getByRole('textbox', { name: 'Prompt', exact: true });

async function closeNotices(page) {
  const close = page.locator('.toast .btn-close');
  while ((await close.count()) > 0) await close.first().click();
}

/** Opens the Studio in a theme; the first-start notice is accepted on the first visit of an app. */
async function openStudio(page, app, theme, { firstVisit = true } = {}) {
  if (firstVisit) await openAccepted(page, app);
  await page.evaluate((t) => localStorage.setItem('theme', t), theme);
  await page.reload();
  await page.locator(`html[data-bs-theme="${theme}"][data-event-stream="open"]`).waitFor({ state: 'attached' });
  await page.locator('.connection-badge', { hasText: 'Online' }).waitFor();
}

describe('image servers on the page', { skip: skipWithoutFakes, timeout: 300_000 }, () => {
  let fakes;
  let browser;
  const findings = [];

  /** No finding of serious or critical impact, as the page-wide audit demands. */
  async function audit(page, label) {
    // The button just clicked is still under the pointer, fading into its hover colours:
    // the audit judges the colours at rest, with no transition half-way.
    await page.mouse.move(0, 0);
    await page.emulateMedia({ reducedMotion: 'reduce' });
    const results = await new AxeBuilder({ page }).analyze();
    await page.emulateMedia({ reducedMotion: 'no-preference' });
    for (const v of results.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')) {
      findings.push(`${label}: ${v.id} (${v.impact}) ${v.help}\n    ${v.nodes.slice(0, 4).map((n) => n.target.join(' ')).join('\n    ')}`);
    }
  }

  before(async () => {
    fakes = await startFakeServers(['--no-upscale', '--no-image-api', '--image-delay-ms', String(IMAGE_MS)]);
    browser = await openBrowser({ viewport: { width: 1280, height: 860 } });
  });

  after(async () => {
    await browser?.close();
    await fakes?.stop();
  });

  for (const theme of ['light', 'dark']) {
    test(`the bar advances with its step text in the queue card and the preview (${theme})`, async () => {
      const app = await startBrishka({ config: { ollama_url: fakes.urls.ollama, selected_model: MODEL } });
      const { page } = browser;
      try {
        await openStudio(page, app, theme);
        await page.getByRole('button', { name: 'Show Queue' }).click();
        await prompt(page).fill('a lighthouse at dusk');
        await prompt(page).press('Control+Enter');

        const row = page.locator('.studio-queue-row', { hasText: 'a lighthouse at dusk' });
        const bar = row.getByRole('progressbar', { name: 'a lighthouse at dusk' });
        await bar.waitFor();
        const first = Number(await bar.getAttribute('aria-valuenow'));
        assert.equal(await bar.getAttribute('aria-valuemax'), '9');
        await page.waitForFunction(
          ({ before }) => Number(document.querySelector('.studio-queue-row [role="progressbar"]')?.getAttribute('aria-valuenow') ?? 0) > before,
          { before: first },
        );
        // After two steps the rate is known: the time left joins the step text.
        const text = row.locator('.job-progress-text');
        await text.filter({ hasText: / · about \d+ s left$/ }).waitFor();
        assert.match(await text.innerText(), /^Step [1-9] of 9 · about \d+ s left$/);
        assert.equal(await row.locator('.spinner-border').count(), 0, 'no spinner once the steps are known');

        const preview = page.getByTestId('preview-progress');
        const previewBar = preview.getByRole('progressbar', { name: 'Generating Image...' });
        assert.ok(Number(await previewBar.getAttribute('aria-valuenow')) >= 1);
        assert.match(await preview.locator('.job-progress-text').innerText(), /^Step [1-9] of 9/);
        // The bar glides from step to step, unless the system asks for less motion.
        const glide = () => bar.locator('.progress-bar').evaluate((e) => getComputedStyle(e).transitionDuration);
        assert.equal(await glide(), '0.25s');
        await page.emulateMedia({ reducedMotion: 'reduce' });
        assert.equal(await glide(), '0s');
        await page.emulateMedia({ reducedMotion: 'no-preference' });
        await shot(page.locator('.studio-queue'), `progress-queue-card-${theme}`);
        await shot(page.locator('.studio-stage'), `progress-preview-${theme}`);
        await shot(page, `progress-studio-${theme}`);
        await audit(page, `Studio with a job in progress (${theme})`);

        await page.getByText('Image generated successfully!').first().waitFor({ timeout: 30_000 });
        await row.waitFor({ state: 'detached' });
        assert.equal(await page.getByTestId('preview-progress').count(), 0);
      } finally {
        await closeNotices(page);
        await app.stop();
      }
    });
  }

  test('a stable-diffusion.cpp server: the place in its line, the negative prompt, Detect', async () => {
    const app = await startBrishka({
      config: { ollama_url: fakes.urls.ollama, selected_model: MODEL, image_api_url: fakes.urls.sdcpp, enable_image_api: true, image_api_kind: 'sdcpp' },
    });
    const { page } = browser;
    try {
      await openStudio(page, app, 'light');
      const model = page.locator('#studio-model');
      const option = page.locator('#studio-model option', { hasText: /^openai\// }).first();
      await option.waitFor({ state: 'attached' });
      await model.selectOption(await option.getAttribute('value'));
      await closeNotices(page);

      await page.getByRole('button', { name: 'Negative prompt' }).click();
      await page.getByRole('textbox', { name: 'Negative prompt' }).fill('blurry, text');
      await page.getByRole('button', { name: 'Show Queue' }).click();
      // Three jobs of other clients: one being made, two waiting before ours.
      await fakes.control('sdcpp', 'config', { generation_ms: 1500, foreign_jobs: 3 });
      await prompt(page).fill('a harbour in fog');
      await prompt(page).press('Control+Enter');

      const row = page.locator('.studio-queue-row', { hasText: 'a harbour in fog' });
      const waiting = row.locator('.job-progress-text', { hasText: /^Waiting on the server \(\d+ ahead\)$/ });
      await waiting.waitFor({ timeout: 15_000 });
      assert.equal(await row.locator('.spinner-border').count(), 0, 'no spinner while the place is known');
      await page.getByTestId('preview-progress').getByText(/^Waiting on the server \(\d+ ahead\)$/).waitFor();
      await shot(page.locator('.studio-queue'), 'server-queue-position-light');
      await audit(page, 'Studio with a job waiting on the server');

      await page.getByText('Image generated successfully!').first().waitFor({ timeout: 30_000 });
      const submitted = (await (await fetch(`${fakes.urls.sdcpp}/__fake/requests`)).json())
        .filter((r) => r.path === '/sdcpp/v1/img_gen')
        .map((r) => JSON.parse(r.body));
      assert.equal(submitted.length, 1);
      assert.equal(submitted[0].negative_prompt, 'blurry, text');

      // The details show it; regenerating the entry keeps it.
      const entry = (await callFromPage(page, 'GetHistory')).result.find((e) => e.prompt === 'a harbour in fog');
      assert.equal(entry.negative_prompt, 'blurry, text');
      const image = (await callFromPage(page, 'GetImagesForHistoryID', entry.id)).result[0];
      await page.goto(`${app.base}#/image/${image.id}`);
      assert.equal(await page.getByTestId('details-negative-prompt').innerText(), 'blurry, text');

      // Detect names what answers at an address: this server, and a WebUI-style one.
      await closeNotices(page);
      await page.goto(`${app.base}#/settings/image-api`);
      await page.getByLabel('Server type').waitFor();
      assert.equal(await page.getByLabel('Server type').inputValue(), 'sdcpp');
      await page.getByRole('button', { name: 'Detect' }).click();
      const found = page.getByTestId('detected-server');
      await found.filter({ hasText: 'Detected: stable-diffusion.cpp (sd-server)' }).waitFor();
      assert.match(await found.innerText(), /Models: 1/);
      await audit(page, 'image server settings with a detected server');
      await page.getByLabel('Service URL').fill(fakes.urls.webui);
      await page.getByRole('button', { name: 'Detect' }).click();
      await found.filter({ hasText: 'Detected: WebUI API' }).waitFor();
      await shot(page, 'image-server-detected-light');
    } finally {
      await closeNotices(page);
      await app.stop();
    }
  });

  test('an Ollama of version 0.32.6: the badge, the Studio and the Ollama page warn and lead to the image server', async () => {
    await fakes.control('ollama', 'config', { generation: '0.32.6' });
    const app = await startBrishka({ config: { ollama_url: fakes.urls.ollama, selected_model: MODEL } });
    const { page } = browser;
    try {
      for (const theme of ['light', 'dark']) {
        await openStudio(page, app, theme, { firstVisit: theme === 'light' });
        const badge = page.getByRole('button', { name: 'Online, no images: Set up an image server' });
        await badge.waitFor();
        const warning = page.getByTestId('ollama-warning');
        await warning.waitFor();
        assert.match(await warning.innerText(), /can no longer generate images, so a job for x\/z-image-turbo:latest will most likely fail/);
        await shot(page, `ollama-warning-studio-${theme}`);
        await audit(page, `Studio warning about Ollama 0.32.6 (${theme})`);
      }
      // The warning does not stop the job; the server's answer then fails it.
      await prompt(page).fill('a lighthouse');
      await prompt(page).press('Control+Enter');
      await page.locator('.toast', { hasText: 'Generation Failed' }).waitFor({ timeout: 30_000 });
      await closeNotices(page);

      await page.getByTestId('ollama-warning').getByRole('link', { name: 'Set up an image server' }).click();
      await page.getByLabel('Server type').waitFor();
      assert.match(page.url(), /#\/settings\/image-api$/);

      await page.goto(`${app.base}#/settings/ollama`);
      const notice = page.getByTestId('ollama-images-removed');
      await notice.waitFor();
      assert.match(await notice.innerText(), /Ollama version: 0\.32\.6/);
      await shot(page, 'ollama-warning-settings-dark');
      await audit(page, 'Ollama page about 0.32.6 (dark)');
      await notice.getByRole('link', { name: 'Set up an image server' }).click();
      await page.getByLabel('Server type').waitFor();

      await page.goto(`${app.base}#/`);
      await page.getByRole('button', { name: /Online, no images/ }).click();
      await page.getByLabel('Server type').waitFor();
    } finally {
      await closeNotices(page);
      await app.stop();
      await fakes.control('ollama', 'config', { generation: '0.32.5' });
    }
  });

  test('no serious or critical accessibility finding in these states', () => {
    if (findings.length) console.log(findings.join('\n'));
    assert.deepEqual(findings, []);
    assert.deepEqual(browser.problems, []);
  });
});
