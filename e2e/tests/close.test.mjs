import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { describe, test } from 'node:test';
import { callFromPage, openAccepted, openBrowser, skipWithoutFakes, startBrishka, startFakes } from '../harness.mjs';

// A close request while a generation is running: the backend holds the close back and
// asks the page, which shows the confirmation dialog and answers with the user's choice.
describe('closing with a job outstanding', { skip: skipWithoutFakes }, () => {
  const cases = [
    { choice: 'Keep Queue', notice: 'Keeping queue — shutting down...', kept: true },
    { choice: 'Discard Queue', notice: 'Discarding queue and exiting...', kept: false },
  ];
  for (const c of cases) {
    test(`the close dialog answers app:before-close: ${c.choice}`, async () => {
      const fakes = await startFakes();
      let app;
      let browser;
      try {
        // The generation never gets an answer, so the job stays outstanding.
        await fakes.control('fault', { path: '/api/generate', kind: 'hang' });
        app = await startBrishka({ config: { ollama_url: fakes.ollama } });
        browser = await openBrowser();
        const { page } = browser;
        await openAccepted(page, app);
        await page.locator('html[data-event-stream="open"]').waitFor({ state: 'attached' });

        const queued = await callFromPage(page, 'QueueGenerateImage', {
          user_prompt: 'a lighthouse at dusk',
          generation_prompt: 'a lighthouse at dusk',
          model: 'x/z-image-turbo:latest',
          width: 512,
          height: 512,
        });
        assert.equal(typeof queued.result, 'string', JSON.stringify(queued));
        // The header counts the job once the queue told the page about it.
        await page.locator('.header-count', { hasText: '1' }).waitFor({ timeout: 10000 });

        app.signal('SIGTERM');
        const dialog = page.getByRole('dialog');
        await dialog.getByText('Confirm Close').waitFor({ timeout: 10000 });
        await dialog.getByText('There are 1 items in the queue. Do you want to keep them for next time?').waitFor();
        await dialog.getByRole('button', { name: 'Keep Queue' }).waitFor();
        await dialog.getByRole('button', { name: c.choice }).click();
        await page.locator('.notice', { hasText: c.notice }).waitFor({ timeout: 5000 });

        const outcome = await Promise.race([
          app.exited,
          new Promise((done) => setTimeout(() => done('still running'), 15000)),
        ]);
        assert.deepEqual(outcome, { code: 0, signal: null });
        if (c.kept) {
          const saved = JSON.parse(readFileSync(app.savedQueue, 'utf8'));
          assert.deepEqual(
            saved.map((job) => [job.id, job.status, job.params.user_prompt]),
            [[queued.result, 'pending', 'a lighthouse at dusk']],
          );
        } else {
          assert.equal(existsSync(app.savedQueue), false);
        }
        assert.deepEqual(browser.problems, []);
      } finally {
        await browser?.close();
        await app?.stop();
        await fakes.stop();
      }
    });
  }
});
