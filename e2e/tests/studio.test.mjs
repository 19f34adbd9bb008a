// The Studio against the real binary and the fake Ollama: writing a prompt,
// generating, the queue card, the preview with its strip and viewer, updating
// and regenerating entries, deleting images, paste, the drag handles, hostile
// prompts, German, and screenshots of the main states.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { callFromPage, openAccepted, openBrowser, shot, skipWithoutFakes, startBrishka, startFakes, waitForCall } from '../harness.mjs';

const MODEL = 'x/z-image-turbo:latest';


async function openStudio(page, app) {
  await openAccepted(page, app);
  await page.locator('html[data-event-stream="open"]').waitFor({ state: 'attached' });
  await page.getByRole('option', { name: new RegExp(`^${MODEL.replace(/[/.]/g, '\\$&')}`) }).waitFor({ state: 'attached' });
  // The Studio sends nothing until the connection monitor has seen the server.
  await page.locator('.connection-badge', { hasText: 'Online' }).waitFor();
}

const prompt = (page) => page.getByRole('textbox', { name: /^(Prompt|Eingabe)$/ });

/** Closes every notice, so that the next one waited for is a new one and none covers a handle. */
async function closeNotices(page) {
  const close = page.locator('.toast .btn-close');
  while ((await close.count()) > 0) await close.first().click();
}

async function generateAndWait(page, text) {
  await closeNotices(page);
  await prompt(page).fill(text);
  await prompt(page).press('Control+Enter');
  await page.getByText('Image generated successfully!').first().waitFor();
}

describe('the Studio', { skip: skipWithoutFakes, timeout: 240_000 }, () => {
  let fakes;
  let app;
  let browser;

  before(async () => {
    fakes = await startFakes();
    app = await startBrishka({ config: { ollama_url: fakes.ollama, selected_model: MODEL } });
    browser = await openBrowser();
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    await fakes?.stop();
  });

  test('a prompt becomes an image: queue, notice, preview, strip, viewer', async () => {
    const { page } = browser;
    await openStudio(page, app);
    await shot(page, 'studio-empty-1024-light');
    await page.getByRole('button', { name: 'Show Queue' }).click();
    await generateAndWait(page, 'a lighthouse at dusk');
    const notice = page.locator('.toast', { hasText: 'Image generated successfully!' });
    assert.equal(await notice.locator('img').count(), 1, 'the notice shows the new image');
    await notice.click();
    const main = page.locator('.studio-main-image img');
    await main.waitFor();
    assert.equal(await page.getByRole('button', { name: 'Regenerate' }).count(), 1);
    await page.locator('.studio-strip-item').first().waitFor();
    assert.equal(await page.locator('.studio-strip-item').count(), 1);

    await page.locator('.studio-main-image').click();
    await page.locator('.pswp--open').waitFor();
    // The viewer takes keys once its opening zoom has ended.
    await page.waitForTimeout(800);
    await page.keyboard.press('Escape');
    await page.locator('.pswp').waitFor({ state: 'detached' });

    // Regenerate puts a second image into the same entry.
    await page.getByRole('button', { name: 'Regenerate' }).click();
    await page.locator('.studio-strip-item:not(.is-pending)').nth(1).waitFor();
    const ours = (await callFromPage(page, 'GetPromptHistory')).result.filter((e) => e.prompt === 'a lighthouse at dusk');
    assert.equal(ours.length, 1, 'one entry');
    assert.equal(ours[0].image_count, 2, 'two images in it');
    await shot(page, 'studio-entry-1024-light');
    assert.deepEqual(browser.problems, []);
  });

  test('Update keeps the entry, New makes another', async () => {
    const { page } = browser;
    await prompt(page).fill('a lighthouse at dawn');
    await page.getByRole('button', { name: 'Update' }).click();
    await page.getByText('Settings updated').waitFor();
    // The showcase recipes seeded at first start are entries too: look at ours only.
    const ours = async () => (await callFromPage(page, 'GetPromptHistory')).result.filter((e) => e.prompt.startsWith('a lighthouse') || e.prompt === 'a windmill');
    assert.deepEqual((await ours()).map((e) => e.prompt), ['a lighthouse at dawn']);

    await prompt(page).fill('a windmill');
    await closeNotices(page);
    await page.getByRole('button', { name: /^New$/ }).last().click();
    await page.getByText('Added to queue...').last().waitFor();
    await page.getByRole('button', { name: 'Generate Image' }).waitFor();
    await page.getByText('Image generated successfully!').last().waitFor();
    assert.deepEqual((await ours()).map((e) => e.prompt).sort(), ['a lighthouse at dawn', 'a windmill']);
  });

  test('an image is deleted from the preview', async () => {
    const { page } = browser;
    await generateAndWait(page, 'a windmill at night');
    await page.locator('.toast', { hasText: 'Image generated successfully!' }).last().click();
    await page.locator('.studio-action-bar').waitFor();
    const entryId = Number(await page.evaluate(() => localStorage.getItem('brk_last_history_id')));
    await page.locator('.studio-action-bar').getByRole('button', { name: 'Delete' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Delete' }).click();
    await page.getByText('Image deleted successfully!').waitFor();
    assert.deepEqual((await callFromPage(page, 'GetImagesForHistoryID', entryId)).result ?? [], []);
  });

  test('a held job removed from the queue card ends cancelled', async () => {
    const { page } = browser;
    await fakes.control('fault', { path: '/api/generate', kind: 'hang' });
    try {
      await prompt(page).fill('a job that never ends');
      await page.getByTestId('primary-action').click();
      const row = page.locator('.studio-queue-row', { hasText: 'a job that never ends' });
      await row.waitFor();
      await shot(page, 'studio-pending-1024-light');
      await row.getByRole('button', { name: /Remove/ }).click();
      await row.waitFor({ state: 'detached' });
      const jobs = (await callFromPage(page, 'GetQueueState')).result;
      assert.equal(jobs.find((j) => j.params.user_prompt === 'a job that never ends')?.status, 'cancelled');
    } finally {
      await fakes.control('reset');
    }
  });

  test('a pasted image opens its dialog at most 1600 pixels wide', async () => {
    const { page } = browser;
    await page.evaluate(async () => {
      const canvas = document.createElement('canvas');
      canvas.width = 4000;
      canvas.height = 1000;
      canvas.getContext('2d').fillRect(0, 0, 4000, 1000);
      const blob = await new Promise((done) => canvas.toBlob(done, 'image/png'));
      const data = new DataTransfer();
      data.items.add(new File([blob], 'wide.png', { type: 'image/png' }));
      document.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true }));
    });
    const dialog = page.getByRole('dialog');
    await dialog.waitFor();
    const size = await dialog.locator('img').first().evaluate(async (img) => {
      await img.decode();
      return [img.naturalWidth, img.naturalHeight];
    });
    assert.deepEqual(size, [1600, 400]);
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  });

  test('the drag handles stop at their limits', async () => {
    const { page } = browser;
    const drag = async (testId, toX) => {
      const box = await page.getByTestId(testId).boundingBox();
      // Low on the handle: notices stack over its top on the right.
      const y = box.y + box.height - 60;
      await page.mouse.move(box.x + box.width / 2, y);
      await page.mouse.down();
      await page.mouse.move(toX, y, { steps: 5 });
      await page.mouse.up();
    };
    const width = (selector) => page.locator(selector).evaluate((e) => e.getBoundingClientRect().width);
    await closeNotices(page);
    await drag('prompt-handle', 5);
    assert.equal(await width('.studio-col-prompt'), 250);
    await drag('prompt-handle', 1000);
    assert.equal(await width('.studio-col-prompt'), 800);
    await drag('prompt-handle', 300);
    const historyWidth = () => page.getByTestId('history-handle').getAttribute('aria-valuenow');
    await drag('history-handle', 0);
    assert.equal(await historyWidth(), String(1024 - 400));
    // The column gives way where the window is too narrow for all three: the middle keeps 400 px.
    assert.ok((await width('.studio-col-middle')) >= 400);
    await drag('history-handle', 1020);
    assert.equal(await historyWidth(), '250');
    assert.equal(await width('.studio-col-history'), 250);
  });

  test('a hostile, very long prompt is text, saved and generated', async () => {
    const { page } = browser;
    const hostile = `<img src=x onerror="window.injected=1"> ${'a'.repeat(10_000)}`;
    await page.getByRole('button', { name: 'New' }).first().click();
    await closeNotices(page);
    await prompt(page).fill(hostile);
    await prompt(page).press('Control+Enter');
    await page.getByText('Image generated successfully!').last().waitFor();
    await waitForCall(page, 'GetPromptHistory', [], (entries) => entries?.some((e) => e.prompt === hostile && e.image_count === 1));
    assert.equal(await page.evaluate(() => window.injected), undefined);
    assert.equal(await prompt(page).inputValue(), hostile);
  });

  test('screenshots at 1600 x 1000 and in dark', async () => {
    const { page } = browser;
    await page.setViewportSize({ width: 1600, height: 1000 });
    await shot(page, 'studio-1600-light');
    await page.getByRole('button', { name: /Light|Dark|Auto/ }).first().click();
    await page.getByRole('button', { name: 'Dark' }).click();
    await shot(page, 'studio-1600-dark');
    await page.setViewportSize({ width: 1024, height: 768 });
    await shot(page, 'studio-1024-dark');
    assert.deepEqual(browser.problems, []);
  });
});

describe('the Studio in German', { skip: skipWithoutFakes, timeout: 120_000 }, () => {
  test('generates with German texts', async () => {
    const fakes = await startFakes();
    const app = await startBrishka({ config: { ollama_url: fakes.ollama, selected_model: MODEL } });
    const browser = await openBrowser({ locale: 'de-DE' });
    try {
      const { page } = browser;
      await openAccepted(page, app, { accept: 'Ich verstehe & akzeptiere' });
      await page.locator('html[data-event-stream="open"]').waitFor({ state: 'attached' });
      await page.getByRole('button', { name: 'Bild generieren' }).waitFor();
      await page.locator('.connection-badge', { hasText: 'Online' }).waitFor();
      await prompt(page).fill('ein Leuchtturm');
      await prompt(page).press('Control+Enter');
      await page.getByText('Bild erfolgreich generiert!').waitFor();
      await shot(page, 'studio-1024-german');
      assert.deepEqual(browser.problems, []);
    } finally {
      await browser.close();
      await app.stop();
      await fakes.stop();
    }
  });
});
