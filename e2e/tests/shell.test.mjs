import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { openAccepted, openBrowser, skipReason, startBrishka } from '../harness.mjs';

describe('page frame against brishka --headless', { skip: skipReason }, () => {
  let app;
  before(async () => {
    app = await startBrishka();
  });
  after(async () => {
    await app?.stop();
  });

  async function withBrowser(options, fn) {
    const browser = await openBrowser(options);
    try {
      await fn(browser.page);
      assert.deepEqual(browser.problems, []);
    } finally {
      await browser.close();
    }
  }

  test('the header shows the version of the running program', async () => {
    await withBrowser({}, async (page) => {
      await openAccepted(page, app);
      await page.getByRole('button', { name: 'About Brishka' }).waitFor();
      assert.equal(await page.getByTestId('version-badge').textContent(), `v${app.version}`);
      assert.equal(await page.title(), 'Brishka');
      // The token left the address bar.
      assert.equal(new URL(page.url()).search, '');
    });
  });

  test('the theme menu sets light and dark, and auto follows the system scheme', async () => {
    await withBrowser({ colorScheme: 'light' }, async (page) => {
      await openAccepted(page, app);
      const mode = () => page.evaluate(() => document.documentElement.getAttribute('data-bs-theme'));
      const modeBecomes = (expected) =>
        page.waitForFunction((m) => document.documentElement.getAttribute('data-bs-theme') === m, expected, { timeout: 3000 });
      const choose = async (name) => {
        await page.getByRole('button', { name: /^Theme:/ }).click();
        await page.getByRole('button', { name }).click();
      };
      assert.equal(await mode(), 'light');
      await choose('Dark');
      await modeBecomes('dark');
      await choose('Auto');
      await modeBecomes('light');
      await page.emulateMedia({ colorScheme: 'dark' });
      await modeBecomes('dark');
      await page.emulateMedia({ colorScheme: 'light' });
      await modeBecomes('light');
      await choose('Light');
      await page.emulateMedia({ colorScheme: 'dark' });
      await page.waitForFunction(() => matchMedia('(prefers-color-scheme: dark)').matches);
      assert.equal(await mode(), 'light');
      await page.reload();
      assert.equal(await mode(), 'light');
    });
  });

  test('a language chosen in the settings survives a reload', async () => {
    await withBrowser({ locale: 'en-US' }, async (page) => {
      await openAccepted(page, app);
      await page.goto(`${app.base}#/settings/general`);
      await page.getByLabel('Select Language').selectOption('de');
      await page.getByRole('heading', { name: 'Allgemeine Anwendungseinstellungen' }).waitFor();
      await page.reload();
      await page.getByRole('button', { name: 'Zurück zum Studio' }).waitFor();
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'de');
    });
  });

  test('the browser language picks the first language: de-AT gives German', async () => {
    await withBrowser({ locale: 'de-AT' }, async (page) => {
      await page.goto(app.url);
      await page.getByRole('button', { name: 'Ich verstehe & akzeptiere' }).waitFor();
    });
  });

  test('an unknown route shows the not-found view with the route', async () => {
    await withBrowser({}, async (page) => {
      await openAccepted(page, app);
      await page.goto(`${app.base}#/no/such/route`);
      await page.getByText('Page Not Found (/no/such/route)').waitFor();
      await page.getByRole('button', { name: 'Go Home' }).click();
      await page.getByRole('button', { name: 'About Brishka' }).waitFor();
    });
  });

  test('the first-start notice shows once', async () => {
    await withBrowser({}, async (page) => {
      await page.goto(app.url);
      const accept = page.getByRole('button', { name: 'I Understand & Accept' });
      await accept.click();
      await accept.waitFor({ state: 'detached' });
      await page.reload();
      await page.getByRole('button', { name: 'About Brishka' }).waitFor();
      assert.equal(await page.getByText('Important Notice').count(), 0);
    });
  });
});
