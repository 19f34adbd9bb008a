import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { openAccepted, openBrowser, skipReason, startBrishka } from '../harness.mjs';

// The page's own origin, cookie and event stream against the real backend: a command
// called from the page reaches the backend, and the event it emits comes back.
describe('bridge between page and backend', { skip: skipReason }, () => {
  let app;
  let browser;
  before(async () => {
    app = await startBrishka();
    browser = await openBrowser();
  });
  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  test('an event emitted by a command reaches the page, then the quiet backend quits', async () => {
    const { page } = browser;
    await openAccepted(page, app);
    const echoed = await page.evaluate(async () => {
      const events = new EventSource('/api/events');
      await new Promise((ready) => events.addEventListener('open', ready, { once: true }));
      const received = new Promise((done) =>
        events.addEventListener('app:close-response', (e) => done(JSON.parse(e.data)), { once: true }),
      );
      const answer = await fetch('/api/call/CloseResponse', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(['42', true]),
      });
      if (!answer.ok) throw new Error(`CloseResponse answered ${answer.status}`);
      const data = await received;
      events.close();
      return data;
    });
    assert.deepEqual(echoed, { id: '42', keep: true });
    // With no job outstanding the delayed quit ends the program about a second later.
    const outcome = await Promise.race([
      app.exited,
      new Promise((done) => setTimeout(() => done('still running'), 10000)),
    ]);
    assert.deepEqual(outcome, { code: 0, signal: null });
    assert.deepEqual(browser.problems, []);
  });
});
