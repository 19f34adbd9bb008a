import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { callFromPage, openAccepted, openBrowser, skipWithoutFakes, startBrishka, startFakes } from '../harness.mjs';

// A notice raised by the backend: a style analysed from an image and stored as a brand
// anchor comes back as a "toast" event, which the page shows for a while.
describe('notices from the backend', { skip: skipWithoutFakes }, () => {
  let fakes;
  let app;
  let browser;
  before(async () => {
    fakes = await startFakes();
    app = await startBrishka({ config: { ollama_url: fakes.ollama } });
    browser = await openBrowser();
  });
  after(async () => {
    await browser?.close();
    await app?.stop();
    await fakes?.stop();
  });

  test('a notice appears with its text, as text, and goes away', async () => {
    const { page } = browser;
    await openAccepted(page, app);
    await page.locator('html[data-event-stream="open"]').waitFor({ state: 'attached' });
    // The style name travels through the backend into the notice's text; markup in
    // it must stay text.
    const style = 'Neon <img src=x onerror="window.injected=1">';
    const image = await page.evaluate(() => {
      const canvas = document.createElement('canvas');
      canvas.width = canvas.height = 8;
      const g = canvas.getContext('2d');
      g.fillStyle = '#c04080';
      g.fillRect(0, 0, 8, 8);
      return canvas.toDataURL('image/png').split(',')[1];
    });
    const queued = await callFromPage(page, 'QueueAnalyzeImage', image, 'style', style);
    assert.equal(typeof queued.result, 'string', JSON.stringify(queued));

    const notice = page.locator('.notice', { hasText: `Style '${style}' saved:` });
    await notice.waitFor({ timeout: 15000 });
    assert.equal(await notice.getAttribute('data-type'), 'success');
    assert.equal(await notice.getByText('Success', { exact: true }).count(), 1);
    assert.equal(await page.locator('.notice-stack img').count(), 0);
    assert.equal(await page.evaluate(() => window.injected), undefined);

    await notice.waitFor({ state: 'detached', timeout: 15000 });
    assert.deepEqual(browser.problems, []);
  });
});
