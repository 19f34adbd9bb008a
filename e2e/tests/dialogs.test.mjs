import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { callFromPage, openAccepted, openBrowser, shot, skipWithoutFakes, startBrishka, startFakes } from '../harness.mjs';

// The batch and analysis dialogs, opened from the Studio as a user would: a prompt with
// variables turns the generating button into "Configure Batch...", and an image pasted
// anywhere in the Studio opens the analysis dialog. Everything runs against the real
// backend and the fake Ollama server.

/** Width and height of a base64 PNG, read from its header. */
function pngSize(base64) {
  const bytes = Buffer.from(base64, 'base64');
  assert.equal(bytes.subarray(1, 4).toString('latin1'), 'PNG');
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

/** Pastes a generated picture of the given size into the page, as a clipboard image would arrive. */
async function pasteImage(page, width, height) {
  await page.evaluate(
    async ({ width, height }) => {
      const canvas = document.createElement('canvas');
      canvas.width = width;
      canvas.height = height;
      const g = canvas.getContext('2d');
      const sky = g.createLinearGradient(0, 0, 0, height);
      sky.addColorStop(0, '#ff9a3c');
      sky.addColorStop(1, '#1e3c72');
      g.fillStyle = sky;
      g.fillRect(0, 0, width, height);
      g.fillStyle = '#2e7d32';
      g.fillRect(0, height * 0.7, width, height * 0.3);
      const blob = await new Promise((done) => canvas.toBlob(done, 'image/png'));
      const data = new DataTransfer();
      data.items.add(new File([blob], 'pasted.png', { type: 'image/png' }));
      document.body.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true }));
    },
    { width, height },
  );
}

/** Waits until the page's transitions (a modal sliding in) are over, so boxes hold still. */
async function settled(page) {
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
}


describe('batch and analysis dialogs', { skip: skipWithoutFakes }, () => {
  let fakes;
  let app;
  let browser;
  let page;
  before(async () => {
    fakes = await startFakes();
    app = await startBrishka({ config: { ollama_url: fakes.ollama, selected_model: 'x/z-image-turbo:latest' } });
    browser = await openBrowser({ colorScheme: 'light' });
    page = browser.page;
    await openAccepted(page, app);
    // Events reach the page and the model list has loaded: the Studio is ready.
    await page.locator('html[data-event-stream="open"]').waitFor({ state: 'attached' });
    await page.getByRole('option', { name: /^x\/z-image-turbo:latest/ }).waitFor({ state: 'attached' });
  });
  after(async () => {
    await browser?.close();
    await app?.stop();
    await fakes?.stop();
  });

  const prompt = () => page.getByRole('textbox', { name: 'Prompt' });
  const batchDialog = () => page.getByRole('dialog', { name: 'Batch Generation Config' });
  const analysisDialog = () => page.getByRole('dialog', { name: 'Analyze Image Region' });
  const notice = (text) => page.locator('.notice', { hasText: text });
  const valueField = (name) => batchDialog().getByRole('textbox', { name: new RegExp(`^${name}: `) });

  async function openBatch(text) {
    await prompt().fill(text);
    await page.getByRole('button', { name: 'Configure Batch...' }).click();
    await batchDialog().waitFor();
  }

  async function queuedPrompts() {
    const { result } = await callFromPage(page, 'GetQueueState');
    return result.filter((j) => j.type === 'generate').map((j) => j.params.user_prompt);
  }

  /** The stored recipes of a prompt (the showcase recipes are recipes too). */
  async function recipes(template) {
    const { result } = await callFromPage(page, 'GetPromptHistory');
    return result.filter((e) => e.prompt === template && e.batch_vars && Object.keys(e.batch_vars).length > 0);
  }

  /** Pastes a picture and waits for the analysis dialog to show it, at rest. */
  async function openAnalysis(width, height) {
    await pasteImage(page, width, height);
    const dialog = analysisDialog();
    await dialog.waitFor({ timeout: 20000 });
    const image = dialog.getByRole('img', { name: 'Analyze Image Region' });
    await image.evaluate((img) => img.decode());
    await settled(page);
    return { dialog, image };
  }

  test('a prompt with two variables takes typed, picked and preset values and runs the batch', async () => {
    await openBatch('a $color$ car at $time$');
    const dialog = batchDialog();
    await valueField('color').fill('red|deep blue, navy');
    await valueField('color').press('Enter');
    const picker = dialog.getByLabel('Select color');
    await picker.fill('#8b0000');
    await picker.blur();
    await dialog.getByRole('button', { name: 'sunset' }).click();
    await dialog.getByRole('button', { name: 'night' }).click();
    await dialog.getByText('Dark Red (color r=139, g=0, b=0)').waitFor();
    assert.equal(await dialog.getByTestId('batch-total').textContent(), 'Total Prompts: 6');
    await shot(page, 'batch-light');

    await dialog.getByRole('button', { name: 'Run Batch (6)' }).click();
    await notice('Started batch of 6 generations').waitFor();
    const queued = await queuedPrompts();
    assert.equal(queued.length, 6);
    assert.ok(queued.includes('a deep blue, navy car at night'), queued.join('\n'));
    assert.ok(queued.includes('a Dark Red (color r=139, g=0, b=0) car at sunset'), queued.join('\n'));
    const [recipe] = await recipes('a $color$ car at $time$');
    assert.deepEqual(recipe.batch_vars, {
      color: ['red', 'deep blue, navy', 'Dark Red (color r=139, g=0, b=0)'],
      time: ['sunset', 'night'],
    });
  });

  test('running the same prompt with other values asks, and "Update template" updates the recipe', async () => {
    await openBatch('a $color$ car at $time$');
    const dialog = batchDialog();
    // The values typed before are back.
    await dialog.getByText('Dark Red (color r=139, g=0, b=0)').waitFor();
    await dialog.getByRole('button', { name: 'Remove: red' }).click();
    await dialog.getByRole('button', { name: 'Run Batch (4)' }).click();
    const ask = page.getByRole('dialog', { name: 'Template changed' });
    await ask.waitFor();
    assert.match(await ask.textContent(), /"a \$color\$ car at \$time\$"/);
    await ask.getByRole('button', { name: 'Update template' }).click();
    await notice('Started batch of 4 generations').waitFor();
    const stored = await recipes('a $color$ car at $time$');
    assert.equal(stored.length, 1);
    assert.deepEqual(stored[0].batch_vars.color, ['deep blue, navy', 'Dark Red (color r=139, g=0, b=0)']);
  });

  test('a pasted image: a region dragged past its edges is cut out at full size and analysed into the prompt', async () => {
    await prompt().fill('');
    // The Studio fits a pasted image into 1600 x 1600 before the dialog sees it.
    const { dialog, image } = await openAnalysis(4000, 1000);
    assert.deepEqual(await image.evaluate((img) => [img.naturalWidth, img.naturalHeight]), [1600, 400]);
    assert.equal(await dialog.getByTestId('analysis-status').textContent(), 'Full Image Selected');

    // A 3-pixel drag is no selection.
    const box = await image.boundingBox();
    await page.mouse.move(box.x + 20, box.y + 20);
    await page.mouse.down();
    await page.mouse.move(box.x + 23, box.y + 23);
    await page.mouse.up();
    assert.equal(await dialog.getByTestId('analysis-status').textContent(), 'Full Image Selected');

    // From a quarter in to beyond the bottom-right corner: the selection ends where the
    // pointer leaves the image, held at its edges; the release over the backdrop closes nothing.
    const dragPastCorner = async () => {
      await page.mouse.move(box.x + box.width / 4, box.y + box.height / 4);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2, { steps: 3 });
      await page.mouse.move(box.x + box.width + 60, box.y + box.height + 60);
      await page.mouse.up();
    };
    await dragPastCorner();
    assert.equal(await dialog.getByTestId('analysis-status').textContent(), 'Region Selected');
    const label = await dialog.getByTestId('analysis-selection').textContent();
    assert.equal(label, `${Math.round(box.width - box.width / 4)}x${Math.round(box.height - box.height / 4)}`);
    await shot(page, 'analysis-light');

    // Escape clears the selection first and leaves the dialog open.
    await page.keyboard.press('Escape');
    assert.equal(await dialog.getByTestId('analysis-status').textContent(), 'Full Image Selected');
    await dragPastCorner();

    const before = (await fakes.requests()).length;
    await dialog.getByRole('button', { name: 'Analyze Region' }).click();
    await notice('Added to queue...').first().waitFor();
    await dialog.waitFor({ state: 'detached' });
    await page.waitForFunction(() => document.querySelector('textarea')?.value.startsWith('A '), null, { timeout: 15000 });

    const sent = (await fakes.requests()).slice(before).find((r) => r.path === '/api/generate' && r.body.includes('"images"'));
    const cut = pngSize(JSON.parse(sent.body).images[0]);
    // The bottom-right three quarters of 1600 x 400, at the image's own resolution.
    assert.ok(Math.abs(cut.width - 1200) <= 1 && Math.abs(cut.height - 300) <= 1, JSON.stringify(cut));
  });

  test('Extract Style creates a brand anchor in the "generated" group', async () => {
    const { dialog } = await openAnalysis(640, 480);
    await dialog.getByRole('button', { name: 'Extract Style' }).click();
    const save = dialog.getByRole('button', { name: 'Save & Analyze' });
    assert.equal(await save.isDisabled(), true);
    await dialog.getByPlaceholder('e.g. Neon Cyberpunk').fill('  Sunset Glow ');
    await dialog.getByPlaceholder('e.g. Neon Cyberpunk').press('Enter');
    await dialog.waitFor({ state: 'detached' });
    let anchor;
    for (let i = 0; i < 100 && !anchor; i++) {
      const { result } = await callFromPage(page, 'GetBrandAnchors');
      anchor = result.find((a) => a.name === 'Sunset Glow');
      if (!anchor) await page.waitForTimeout(150);
    }
    assert.ok(anchor, 'no brand anchor "Sunset Glow"');
    assert.equal(anchor.group, 'generated');
    assert.notEqual(anchor.prompt, '');
  });

  test('a pasted image of 8,000 x 8,000 pixels arrives at 1,600 x 1,600', async () => {
    const { dialog, image } = await openAnalysis(8000, 8000);
    assert.deepEqual(await image.evaluate((img) => [img.naturalWidth, img.naturalHeight]), [1600, 1600]);
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
  });

  test('both dialogs in the dark theme', async () => {
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.waitForFunction(() => document.documentElement.getAttribute('data-bs-theme') === 'dark');
    await openBatch('a $color$ car in $season$');
    await batchDialog().getByText('Dark Red (color r=139, g=0, b=0)').waitFor();
    await batchDialog().getByRole('button', { name: 'winter' }).click();
    await shot(page, 'batch-dark');
    // Escape closes the dialog without sending.
    await page.keyboard.press('Escape');
    await batchDialog().waitFor({ state: 'detached' });

    const { dialog, image } = await openAnalysis(1200, 900);
    // This time with a finger: touch drives the same pointer events.
    const box = await image.boundingBox();
    const cdp = await page.context().newCDPSession(page);
    const touch = (type, x, y) =>
      cdp.send('Input.dispatchTouchEvent', { type, touchPoints: type === 'touchEnd' ? [] : [{ x: box.x + x, y: box.y + y }] });
    await touch('touchStart', 80, 60);
    for (let i = 1; i <= 6; i++) await touch('touchMove', 80 + i * 40, 60 + i * 30);
    await touch('touchEnd');
    await cdp.detach();
    const [w, h] = (await dialog.getByTestId('analysis-selection').textContent()).split('x').map(Number);
    assert.ok(Math.abs(w - 240) <= 1 && Math.abs(h - 180) <= 1, `${w}x${h}`);
    await dialog.getByRole('button', { name: 'Extract Style' }).click();
    await shot(page, 'analysis-dark');
    await dialog.getByRole('button', { name: 'Cancel' }).last().click();
    await dialog.waitFor({ state: 'detached' });
    await page.emulateMedia({ colorScheme: 'light' });
  });

  // Last: the big batch leaves its jobs waiting on the model server until the suite stops.
  test('30 variables, values of 2,000 characters and 1,000 values for one variable', async () => {
    const names = Array.from({ length: 30 }, (_, i) => `v${String.fromCharCode(97 + (i % 26))}${i < 26 ? '' : 'x'}`);
    await openBatch(names.map((n) => `$${n}$`).join(' '));
    const dialog = batchDialog();
    await dialog.getByText('Only the first 2 variables will be used for batching.').waitFor();
    assert.equal(await dialog.getByRole('heading', { level: 3 }).count(), 2);

    await valueField(names[0]).fill(Array.from({ length: 1000 }, (_, i) => `value ${i}`).join('|'));
    await valueField(names[0]).press('Enter');
    const long = 'x'.repeat(2000);
    await valueField(names[1]).fill(long);
    await valueField(names[1]).press('Enter');
    assert.equal(await dialog.getByTestId('batch-total').textContent(), 'Total Prompts: 1000');
    await dialog.getByTestId(`batch-values-${names[1]}`).getByText('1.').waitFor();
    const overflow = await dialog.evaluate((el) => {
      const body = el.querySelector('.modal-body');
      return body.scrollWidth > body.clientWidth;
    });
    assert.equal(overflow, false);

    // The jobs wait at the model server, so the run is about queuing only.
    await fakes.control('fault', { path: '/api/generate', kind: 'hang' });
    await dialog.getByRole('button', { name: 'Run Batch (1000)' }).click();
    await notice('Started batch of 1000 generations').waitFor({ timeout: 20000 });
    const { result: jobs } = await callFromPage(page, 'GetQueueState');
    const waiting = jobs.filter((j) => j.status === 'pending' || j.status === 'running');
    assert.ok(waiting.length >= 999, String(waiting.length));
    assert.ok(waiting.some((j) => j.params.user_prompt.startsWith(`value 999 ${long}`)));
    assert.deepEqual(browser.problems, []);
  });
});
