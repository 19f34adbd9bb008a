import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { callFromPage, openBrowser, skipWithoutFakes, startBrishka, startFakes } from '../harness.mjs';

const MODEL = 'x/z-image-turbo:latest';

/** The focused element as a test can name it: its label, else its text, with its id. */
const focused = (page) =>
  page.evaluate(() => {
    const e = document.activeElement;
    if (!e || e === document.body) return { name: '', id: '', tag: 'BODY', className: '', ring: false };
    const label = e.getAttribute('aria-label') ?? (e.labels?.[0]?.textContent ?? '');
    const style = getComputedStyle(e);
    const outline = style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0;
    const name = label || e.textContent?.trim() || e.getAttribute('title') || e.querySelector('img')?.alt || '';
    return { name: name.trim(), id: e.id, tag: e.tagName, className: String(e.className), ring: outline || style.boxShadow !== 'none' };
  });

/**
 * Presses Tab (or Shift+Tab) until the focus is on an element whose name or id matches,
 * and checks that every element passed on the way shows where the focus is.
 */
async function tabTo(page, match, { back = false, most = 40 } = {}) {
  const fits = (f) =>
    typeof match === 'string' ? f.name === match || f.id === match : match instanceof RegExp ? match.test(f.name) : match(f);
  const passed = [];
  for (let i = 0; i < most; i++) {
    await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
    const f = await focused(page);
    passed.push(f.name || f.id || f.tag);
    if (f.tag !== 'BODY') assert.ok(f.ring, `no visible focus on ${f.tag} "${f.name}"`);
    if (fits(f)) return f;
  }
  throw new Error(`${match} not reached with ${most} presses of ${back ? 'Shift+Tab' : 'Tab'}; passed ${passed.join(' | ')}`);
}

describe('the keyboard alone', { skip: skipWithoutFakes }, () => {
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

  test('text typed while a dialog fades in or out lands where it was typed', async () => {
    const fresh = await openBrowser();
    try {
      const { page } = fresh;
      await page.goto(app.url);
      // Accepting the first-start notice gives the keyboard to the prompt at once, while
      // the notice fades out.
      await page.getByRole('button', { name: 'I Understand & Accept' }).click();
      await page.keyboard.type('a $color$ car', { delay: 20 });
      assert.equal(await page.locator('#studio-prompt').inputValue(), 'a $color$ car');

      // The batch dialog: the value typed right after Ctrl+Enter, while it fades in.
      await page.getByRole('button', { name: 'Configure Batch...' }).waitFor();
      await page.keyboard.press('Control+Enter');
      await page.keyboard.type('crimson');
      await page.keyboard.press('Enter');
      const dialog = page.getByRole('dialog', { name: 'Batch Generation Config' });
      await dialog.getByTestId('batch-values-color').getByText('crimson', { exact: true }).waitFor();
      assert.equal(await page.locator('#studio-prompt').inputValue(), 'a $color$ car');
      // Closed, it gives the keyboard back to the prompt it came from.
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      assert.equal((await focused(page)).id, 'studio-prompt');
      assert.deepEqual(fresh.problems, []);
    } finally {
      await fresh.close();
    }
  });

  test('writes a prompt, generates, opens the image, deletes it, opens the organizer and moves the entry to a folder', async () => {
    const { page } = browser;
    await page.goto(app.url);
    await page.getByRole('dialog', { name: 'Important Notice' }).waitFor();
    await tabTo(page, 'I Understand & Accept');
    await page.keyboard.press('Enter');
    await page.locator('html[data-event-stream="open"]').waitFor({ state: 'attached' });

    // Write and generate.
    await tabTo(page, 'studio-prompt');
    await page.keyboard.type('a lighthouse at dusk');
    await page.keyboard.press('Control+Enter');
    await page.locator('.notice', { hasText: 'Image generated successfully!' }).waitFor({ timeout: 30_000 });
    assert.equal((await focused(page)).id, 'studio-prompt', 'the notices left the focus in the prompt');

    // Open it from the history column, then full screen, and back.
    await tabTo(page, /a lighthouse at dusk/);
    await page.keyboard.press('Enter');
    await page.locator('.studio-main-image').waitFor();
    await tabTo(page, /^Click to enlarge/, { back: true });
    await page.keyboard.press('Enter');
    await page.locator('.pswp--open').waitFor();
    // The viewer takes no close until its opening zoom has ended (a third of a second).
    await page.waitForTimeout(600);
    await page.keyboard.press('Escape');
    await page.locator('.pswp').waitFor({ state: 'detached' });
    assert.match((await focused(page)).name, /^Click to enlarge/);

    // Delete it: the confirmation takes the keyboard, and gives it back to the Studio.
    await tabTo(page, 'Delete');
    await page.keyboard.press('Enter');
    const confirm = page.getByRole('dialog', { name: 'Delete Image' });
    await confirm.waitFor();
    await tabTo(page, 'Delete');
    await page.keyboard.press('Enter');
    await confirm.waitFor({ state: 'detached' });
    await page.locator('.notice', { hasText: 'Image deleted successfully!' }).waitFor();
    const ours = async () => (await callFromPage(page, 'GetHistory')).result.find((e) => e.prompt === 'a lighthouse at dusk');
    const entry = await ours();
    assert.deepEqual((await callFromPage(page, 'GetImagesForHistoryID', entry.id)).result, []);
    assert.equal((await focused(page)).id, 'studio-prompt');

    // The organizer: a new folder, the entry chosen and moved there.
    await tabTo(page, 'Organizer', { back: true });
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: /All Images/ }).waitFor();
    await tabTo(page, 'New Folder');
    await page.keyboard.press('Enter');
    await page.keyboard.type('Keepers');
    await page.keyboard.press('Enter');
    const keepers = page.getByRole('button', { name: /^Keepers/ });
    await keepers.waitFor();
    // The grid is one stop of Tab; the arrows walk it to the card.
    await tabTo(page, (f) => f.tag === 'BUTTON' && f.className.includes('organizer-card'));
    for (let i = 0; i < 20 && (await focused(page)).name !== 'a lighthouse at dusk'; i++) await page.keyboard.press('ArrowRight');
    assert.equal((await focused(page)).name, 'a lighthouse at dusk');
    await page.keyboard.press('Space');
    await page.getByText('1 selected', { exact: true }).waitFor();
    await tabTo(page, 'organizer-move-target');
    await page.keyboard.type('Keepers');
    await tabTo(page, 'Move');
    await page.keyboard.press('Enter');
    await page.locator('.notice', { hasText: 'Moved 1 images to Keepers' }).waitFor();
    const folders = (await callFromPage(page, 'ListFolders')).result;
    const moved = await ours();
    assert.equal(moved.folder_id, folders.find((f) => f.name === 'Keepers').id);
    assert.match((await focused(page)).name, /^Keepers/);
    assert.deepEqual(browser.problems, []);
  });
});
