import AxeBuilder from '@axe-core/playwright';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { callFromPage, openBrowser, png, pngText, shot, skipWithoutFakes, startBrishka, startFakes, waitForCall } from '../harness.mjs';

// An automated accessibility audit (axe-core) of every view and dialog in light and dark,
// with the data each one shows: no finding of serious or critical impact is allowed.
// Dialogs opened from a button must give the focus back to it when they close.
const MODEL = 'x/z-image-turbo:latest';
const SETTINGS = ['', 'general', 'anchors', 'sizes', 'data', 'server-models', 'ollama', 'image-api', 'upscale', 'analysis', 'optimization', 'translation'];

/** Waits until no transition or animation runs (a modal sliding in), so what is audited holds still. */
async function settled(page) {
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity));
}


describe('accessibility', { skip: skipWithoutFakes }, () => {
  let fakes;
  let app;
  let browser;
  let page;
  const findings = [];
  let audits = 0;

  /** Audits the page as it stands; findings are collected, so one run lists them all. */
  async function audit(label) {
    await settled(page);
    const results = await new AxeBuilder({ page }).analyze();
    audits++;
    for (const v of results.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')) {
      findings.push(`${label}: ${v.id} (${v.impact}) ${v.help}\n    ${v.nodes.slice(0, 4).map((n) => n.target.join(' ')).join('\n    ')}`);
    }
  }

  /** Opens a dialog with `open`, audits it, closes it with Escape and checks where the focus went. */
  async function auditDialog(label, name, open, { focusBack = true } = {}) {
    const opener = await open();
    const dialog = page.getByRole('dialog', { name });
    await dialog.waitFor();
    await audit(label);
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    if (focusBack) assert.ok(await opener.evaluate((e) => e === document.activeElement), `${label}: the focus did not go back to what opened it`);
  }

  async function goto(route) {
    await page.goto(`${app.base}#${route}`);
    await page.locator('html[data-event-stream="open"]').waitFor({ state: 'attached' });
  }

  before(async () => {
    fakes = await startFakes();
    app = await startBrishka({ config: { ollama_url: fakes.ollama, selected_model: MODEL } });
    browser = await openBrowser({ viewport: { width: 1280, height: 860 } });
    page = browser.page;
    await page.goto(app.url);
    await page.getByRole('dialog', { name: 'Important Notice' }).waitFor();
    await audit('first-start notice (light)');
    await page.getByRole('button', { name: 'I Understand & Accept' }).click();
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    // One image to show, in an entry of its own.
    await page.locator('#studio-prompt').fill('a lighthouse at dusk');
    await page.keyboard.press('Control+Enter');
    await page.locator('.notice', { hasText: 'Image generated successfully!' }).waitFor({ timeout: 30_000 });
  });
  after(async () => {
    await browser?.close();
    await app?.stop();
    await fakes?.stop();
  });

  for (const theme of ['light', 'dark']) {
    test(`every view and dialog in ${theme}`, async () => {
      await page.evaluate((t) => localStorage.setItem('theme', t), theme);
      await goto('/');
      await page.reload();
      await page.locator(`html[data-bs-theme="${theme}"][data-event-stream="open"]`).waitFor({ state: 'attached' });
      const entry = (await callFromPage(page, 'GetHistory')).result.find((e) => e.prompt === 'a lighthouse at dusk');
      const image = (await callFromPage(page, 'GetImagesForHistoryID', entry.id)).result[0];

      // The Studio with the entry open, the queue card holding jobs and notices shown.
      await page.locator(`.history-row[data-entry-id="${entry.id}"] .history-row-main`).click();
      await page.locator('.studio-main-image').waitFor();
      await fakes.control('fault', { path: '/api/generate', kind: 'hang' });
      for (let i = 0; i < 4; i++) await page.locator('#studio-prompt').press('Control+Enter');
      await page.getByRole('button', { name: 'Show Queue' }).click();
      await page.locator('.studio-queue').waitFor();
      await page.locator('.notice', { hasText: 'Added to queue...' }).waitFor();
      await shot(page, `queue-of-four-${theme}`);
      await audit(`Studio with queue and notices (${theme})`);
      await fakes.control('reset');
      // The held jobs fail once the fake lets them go; they leave the queue, so the
      // other theme shows its batch of four alone.
      await waitForCall(page, 'GetQueueState', [], (jobs) => !jobs?.some((j) => j.status === 'pending' || j.status === 'running'));
      for (const job of (await callFromPage(page, 'GetQueueState')).result) await callFromPage(page, 'RemoveQueueJob', job.id);
      await page.getByRole('button', { name: 'Hide Queue' }).click();

      // Dialogs of the Studio and the shell.
      await auditDialog(`about box (${theme})`, 'About Brishka', async () => {
        const brand = page.getByRole('button', { name: 'About Brishka' });
        await brand.focus();
        await page.keyboard.press('Enter');
        return brand;
      });
      await auditDialog(`confirmation (${theme})`, 'Delete Image', async () => {
        const remove = page.getByRole('toolbar').getByRole('button', { name: 'Delete' });
        await remove.focus();
        await page.keyboard.press('Enter');
        return remove;
      });
      await page.locator('#studio-prompt').fill('a $color$ car');
      await auditDialog(`batch dialog (${theme})`, 'Batch Generation Config', async () => {
        const configure = page.getByRole('button', { name: 'Configure Batch...' });
        await configure.focus();
        await page.keyboard.press('Enter');
        const field = page.getByRole('textbox', { name: /^color: / });
        await field.waitFor();
        // The picture shows the ring once the dialog has faded in and its field holds the focus.
        await settled(page);
        await page.waitForFunction(() => document.activeElement?.closest('[role="dialog"]'));
        await shot(page, `dialog-focus-ring-${theme}`);
        return configure;
      });
      await auditDialog(
        `analysis dialog (${theme})`,
        'Analyze Image Region',
        async () => {
          await page.evaluate(async () => {
            const canvas = document.createElement('canvas');
            canvas.width = canvas.height = 64;
            canvas.getContext('2d').fillRect(0, 0, 64, 64);
            const blob = await new Promise((done) => canvas.toBlob(done, 'image/png'));
            const data = new DataTransfer();
            data.items.add(new File([blob], 'pasted.png', { type: 'image/png' }));
            document.body.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true }));
          });
          return page.locator('body');
        },
        { focusBack: false },
      );
      await auditDialog(`folder manager (${theme})`, 'Manage Folders', async () => {
        const folder = page.getByRole('combobox', { name: 'Folder' });
        await folder.focus();
        await folder.selectOption({ label: '+ Manage Folders...' });
        return folder;
      });
      // The history column: its menu and the move dialog.
      const row = page.locator(`.history-row[data-entry-id="${entry.id}"] .history-row-main`);
      await row.click({ button: 'right' });
      await page.getByRole('menu').waitFor();
      await audit(`history menu (${theme})`);
      // The menu gives the focus back to the row, and the dialog after it.
      await auditDialog(`move dialog (${theme})`, 'Move to Folder', async () => {
        await page.getByRole('menuitem', { name: 'Move to Folder' }).press('Enter');
        return row;
      });

      // The other views.
      await goto(`/image/${image.id}`);
      await page.getByRole('heading', { name: 'Image Details' }).waitFor();
      await audit(`image details (${theme})`);
      await goto('/organizer');
      await page.getByRole('button', { name: 'a lighthouse at dusk' }).click();
      await page.getByRole('combobox', { name: 'Move to Folder' }).waitFor();
      await audit(`organizer with a selection (${theme})`);
      await goto('/debug/history');
      await page.getByRole('heading', { name: 'History Debug View' }).waitFor();
      await page.getByText('a lighthouse at dusk').first().waitFor();
      await audit(`debug list (${theme})`);
      await goto('/nowhere');
      await audit(`not-found view (${theme})`);
      for (const route of SETTINGS) {
        await goto(`/settings${route ? `/${route}` : ''}`);
        await page.locator('.settings-content h1').first().waitFor();
        await page.waitForLoadState('networkidle');
        await audit(`settings ${route || 'dashboard'} (${theme})`);
      }
      // The library views: the card of an image's settings, the end of a folder import, the compare view.
      await goto('/');
      await page.getByTestId('reuse-file').setInputFiles({
        name: 'lighthouse.png',
        mimeType: 'image/png',
        buffer: pngText(96, 64, 'a lighthouse at dusk\nNegative prompt: fog\nSteps: 9, Sampler: Euler, CFG scale: 4, Seed: 7, Size: 96x64, Model: other'),
      });
      await page.getByRole('heading', { name: 'Read from Stable Diffusion web UI' }).waitFor();
      await audit(`reuse card (${theme})`);
      await page.getByTestId('reuse-card').getByRole('button', { name: 'Close' }).click();
      await goto('/settings/data');
      const folder = mkdtempSync(join(tmpdir(), 'brishka-e2e-audit-'));
      writeFileSync(join(folder, 'broken.png'), png(8, 8).subarray(0, 40));
      writeFileSync(join(folder, 'notes.txt'), 'text');
      await page.getByTestId('import-upload').setInputFiles(folder);
      await page.getByTestId('import-result').getByText('broken.png').waitFor();
      rmSync(folder, { recursive: true, force: true });
      await audit(`import result (${theme})`);
      await goto(`/compare/${image.id}/${image.id}`);
      await page.getByRole('slider', { name: 'Wipe between image A and image B' }).waitFor();
      await audit(`compare view (${theme})`);

      // The forms of the catalogue pages, and the guard against leaving unsaved edits.
      await goto('/settings/anchors');
      await page.getByRole('button', { name: /Add Brand Anchor/ }).click();
      await audit(`brand anchor form (${theme})`);
      await goto('/settings/sizes');
      await page.getByRole('button', { name: /Add Image Size/ }).click();
      await audit(`size form (${theme})`);
      await goto('/settings/general');
      await page.getByLabel('Generation Timeout (seconds)').fill('901');
      await auditDialog(`unsaved changes (${theme})`, 'Unsaved Changes', async () => {
        const back = page.getByRole('button', { name: 'Back to Studio' });
        await back.focus();
        await page.keyboard.press('Enter');
        return back;
      });
    });
  }

  test('the dark first-start notice', async () => {
    await page.evaluate(() => localStorage.removeItem('hasAcceptedDisclaimer'));
    await goto('/');
    await page.reload();
    await page.getByRole('dialog', { name: 'Important Notice' }).waitFor();
    await audit('first-start notice (dark)');
    await page.getByRole('button', { name: 'I Understand & Accept' }).click();
  });

  test('no serious or critical finding anywhere', () => {
    if (findings.length) console.log(findings.join('\n'));
    assert.deepEqual(findings, []);
    assert.equal(audits, 62);
    assert.deepEqual(browser.problems, []);
  });
});
