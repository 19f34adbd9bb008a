import assert from 'node:assert/strict';
import { join } from 'node:path';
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

  // Keyboard users must see where they are: every control of the header gets a ring
  // when Tab reaches it, in both themes, and the frame fits the window's 1024x768.
  // BRISHKA_SCREENSHOTS=<folder> keeps a picture of the frame in each theme to look at.
  for (const scheme of ['light', 'dark']) {
    test(`the header fits the window and shows focus on every control (${scheme})`, async () => {
      await withBrowser({ colorScheme: scheme }, async (page) => {
        await openAccepted(page, app);
        assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-bs-theme')), scheme);

        const layout = await page.evaluate(() => {
          const header = document.querySelector('header.app-header').getBoundingClientRect();
          const controls = [...document.querySelectorAll('header.app-header button, header.app-header [tabindex]')].map((el) => {
            const r = el.getBoundingClientRect();
            return { name: el.getAttribute('aria-label') ?? el.textContent, left: r.left, right: r.right, middle: (r.top + r.bottom) / 2 };
          });
          const root = document.documentElement;
          return { overflow: root.scrollWidth > root.clientWidth, width: innerWidth, middle: (header.top + header.bottom) / 2, controls };
        });
        assert.equal(layout.overflow, false);
        for (const c of layout.controls) {
          assert.ok(c.left >= 0 && c.right <= layout.width, `${c.name} lies outside the window`);
          assert.ok(Math.abs(c.middle - layout.middle) <= 2, `${c.name} is not centred in the header`);
        }
        if (process.env.BRISHKA_SCREENSHOTS) {
          await page.screenshot({ path: join(process.env.BRISHKA_SCREENSHOTS, `frame-${scheme}.png`) });
        }

        // Accepting the first-start notice put the keyboard in the prompt: start from the
        // header, as after a click on its empty middle.
        await page.mouse.click(layout.width / 2, layout.middle);
        const reached = [];
        for (let i = 0; i < 20; i++) {
          await page.keyboard.press('Tab');
          const focus = await page.evaluate(() => {
            const el = document.activeElement;
            if (!el?.closest('header.app-header')) return null;
            const style = getComputedStyle(el);
            return {
              name: el.getAttribute('aria-label') ?? el.textContent.trim(),
              outline: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0,
              shadow: style.boxShadow !== 'none',
            };
          });
          if (focus === null) {
            if (reached.length > 0) break;
            continue;
          }
          reached.push(focus);
          assert.ok(focus.outline || focus.shadow, `no visible focus ring on "${focus.name}"`);
        }
        const names = reached.map((f) => f.name);
        for (const expected of ['About Brishka', 'Theme: Auto', 'Show Queue', 'Hide History', 'History Debug', 'Organizer', 'Settings']) {
          assert.ok(names.includes(expected), `Tab never reached "${expected}" (reached: ${names.join(', ')})`);
        }
      });
    });
  }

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
