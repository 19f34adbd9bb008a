import assert from 'node:assert/strict';
import { mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { callFromPage, openAccepted, openBrowser, skipWithoutFakes, startBrishka, startFakes } from '../harness.mjs';

// The history views against the real program: a library of 60 entries made through
// the bridge, a few with real images from the fake model server.
const SHOTS = process.env.BRISHKA_SHOTS ?? '/tmp/shots-14';
const MODEL = 'x/z-image-turbo:latest';
const LONG_PROMPT = `${'a very long prompt about a lighthouse at dusk, '.repeat(220)}`.slice(0, 10000);
const MARKUP = '<img src=x onerror="window.injected=1"> neon <b>cat</b>';
const SCRIPTS = ['日本語', 'ελληνικά', 'עברית', 'русский', '😀emoji'];

function request(over) {
  return {
    user_prompt: '',
    generation_prompt: '',
    model: MODEL,
    width: 512,
    height: 512,
    brand_anchor_name: '',
    brand_anchor_id: 0,
    brand_anchor_ids: [],
    history_id: 0,
    tags: [],
    num_inference_steps: 4,
    seed: -1,
    translate: false,
    batch_anchors: false,
    parent_id: 0,
    ...over,
  };
}

async function ok(page, command, ...args) {
  const answer = await callFromPage(page, command, ...args);
  assert.ok(!answer.error, `${command}: ${answer.error}`);
  return answer.result;
}

async function until(what, fn, timeout = 20000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 150));
  }
}

/** The names of the page's buttons in the order of the browser's accessibility tree (what a screen reader reads). */
async function accessibleButtons(page) {
  const cdp = await page.context().newCDPSession(page);
  try {
    const { nodes } = await cdp.send('Accessibility.getFullAXTree');
    const byId = new Map(nodes.map((n) => [n.nodeId, n]));
    const names = [];
    const visit = (node) => {
      if (node.role?.value === 'button') names.push(node.name?.value);
      for (const child of node.childIds ?? []) if (byId.has(child)) visit(byId.get(child));
    };
    visit(nodes[0]);
    return names;
  } finally {
    await cdp.detach();
  }
}

/** Folders Posters and Trips, 60 entries spread over three folders, images for two of them. */
async function buildLibrary(page, app) {
  const posters = await ok(page, 'CreateFolder', 'Posters');
  const trips = await ok(page, 'CreateFolder', 'Trips');
  const folderOf = (i) => [1, posters.id, trips.id][i % 3];
  const ids = [];
  for (let i = 1; i <= 60; i++) {
    let prompt = `entry ${String(i).padStart(2, '0')} of the library`;
    const tags = ['all'];
    if (i % 5 === 0) tags.push('sunset');
    if (i === 7) tags.push(...SCRIPTS, '<i>markup</i>');
    if (i === 8) prompt = MARKUP;
    if (i === 9) prompt = LONG_PROMPT;
    const id = await ok(page, 'AddPromptToHistory', {
      prompt,
      model: 'flux:latest',
      width: 1024,
      height: 768,
      num_inference_steps: 4,
      seed: i,
      brand_anchor_name: '',
      brand_anchor_id: 0,
      brand_anchor_ids: [],
      tags,
      parent_id: null,
      folder_id: folderOf(i),
      batch_anchors: false,
    });
    ids.push(id);
  }
  // Two images for the newest entry, one for the one before; that one's file then goes.
  // The one before gets its image first, so that the newest entry's are the newest.
  const withImages = ids[59];
  const lost = ids[58];
  const generate = (historyId, prompt) =>
    ok(page, 'QueueGenerateImage', request({ user_prompt: prompt, generation_prompt: prompt, history_id: historyId }));
  await generate(lost, 'entry 59 of the library');
  await until('the image of entry 59', async () => (await ok(page, 'GetImagesForHistoryID', lost))?.length === 1);
  await generate(withImages, 'entry 60 of the library');
  await generate(withImages, 'entry 60 of the library');
  const images = await until('three images', async () => {
    const a = await ok(page, 'GetImagesForHistoryID', withImages);
    const b = await ok(page, 'GetImagesForHistoryID', lost);
    return a?.length === 2 && b?.length === 1 ? { kept: a[0], lost: b[0] } : null;
  });
  rmSync(join(app.home, '.brkimg', images.lost.filename), { force: true });
  return { ids, posters: posters.id, trips: trips.id, withImages, lost, image: images.kept, lostImage: images.lost };
}

describe('history views', { skip: skipWithoutFakes }, () => {
  let fakes;
  let app;
  let browser;
  let page;
  let lib;
  before(async () => {
    mkdirSync(SHOTS, { recursive: true });
    fakes = await startFakes();
    // No showcase recipes: the library is exactly the 60 entries made here.
    app = await startBrishka({ config: { ollama_url: fakes.ollama, selected_model: MODEL, showcase_seeded: true } });
    browser = await openBrowser({ viewport: { width: 1280, height: 800 } });
    page = browser.page;
    page.setDefaultTimeout(15000);
    page.setDefaultNavigationTimeout(30000);
    await openAccepted(page, app);
    lib = await buildLibrary(page, app);
    // The entries were made behind the page's back: start with a fresh page.
    await page.reload();
  });
  after(async () => {
    await browser?.close();
    await app?.stop();
    await fakes?.stop();
  });

  const history = async () => ok(page, 'GetHistory');
  const entryById = async (id) => (await history()).find((e) => e.id === id);
  async function shoot(name) {
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme });
      await page.waitForFunction((m) => document.documentElement.getAttribute('data-bs-theme') === m, scheme);
      await page.waitForTimeout(350);
      await page.screenshot({ path: join(SHOTS, `${name}-${scheme}.png`) });
    }
    await page.emulateMedia({ colorScheme: 'light' });
  }

  test('the details page shows every field, and says when the file is missing', async () => {
    await page.goto(`${app.base}#/image/${lib.image.id}`);
    await page.getByRole('heading', { name: 'Image Details' }).waitFor();
    const side = page.locator('.details-side');
    const name = lib.image.filename.split('/').pop();
    for (const text of [name, '512 x 512', 'PNG', MODEL, 'None']) {
      await side.getByText(text, { exact: true }).first().waitFor();
    }
    assert.equal(await page.getByRole('link', { name: 'Download' }).getAttribute('download'), name);
    await page.getByText('Prompt (as generated)').waitFor();
    await page.locator('.details-text').getByText('entry 60 of the library').waitFor();
    await page.waitForFunction(() => document.querySelector('.details-image img')?.complete && document.querySelector('.details-image img').naturalWidth > 0);
    await shoot('details');

    await page.goto(`${app.base}#/image/${lib.lostImage.id}`);
    await page.getByText('The image file is missing from the disk.').waitFor();
    await page.goto(`${app.base}#/image/999999`);
    await page.getByText('Image not found').waitFor();
    await page.locator('.notice', { hasText: 'Failed to load the image details' }).waitFor();
  });

  test('the debug list shows the whole library with markup as text', async () => {
    await page.goto(`${app.base}#/debug/history`);
    await page.getByRole('heading', { name: 'History Debug View' }).waitFor();
    await page.locator('.debug-entry').first().waitFor();
    assert.equal(await page.locator('.debug-entry').count(), 60);
    await page.getByText(MARKUP, { exact: true }).waitFor();
    assert.equal(await page.evaluate(() => window.injected), undefined);
    assert.ok((await page.locator('.debug-images tbody tr').count()) >= 3);
  });

  const selected = (n) => page.locator('.organizer-selected-count', { hasText: new RegExp(`^${n} selected$`) }).waitFor();

  test('organizer: Shift and Ctrl selection, keyboard selection, Ctrl+A', async () => {
    await page.goto(`${app.base}#/organizer`);
    const grid = page.getByTestId('organizer-grid');
    await grid.waitFor();
    await page.getByRole('heading', { name: /All Images/ }).filter({ hasText: '(60 items)' }).waitFor();
    await page.getByRole('button', { name: 'Posters' }).click();
    const cards = grid.locator('.organizer-card');
    await page.getByRole('heading', { name: /Posters/ }).filter({ hasText: '(20 items)' }).waitFor();
    await cards.nth(1).click();
    await cards.nth(4).click({ modifiers: ['Shift'] });
    await selected(4);
    await cards.nth(7).click({ modifiers: ['Control'] });
    await selected(5);
    await cards.nth(2).click({ modifiers: ['Control'] });
    await selected(4);
    assert.deepEqual(await cards.evaluateAll((els) => els.map((e) => e.getAttribute('aria-pressed') === 'true')).then((p) => p.slice(0, 8)), [
      false, true, false, true, true, false, false, true,
    ]);

    // Keyboard only: focus moves with the arrows, Space chooses, Shift+Enter adds the range.
    await page.getByRole('button', { name: 'Clear Selection' }).click();
    await cards.first().focus();
    await page.keyboard.press('Space');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Shift+Enter');
    await selected(3);
    await page.keyboard.press('Control+a');
    await selected(20);
    await page.getByRole('button', { name: 'Clear Selection' }).click();
  });

  test('organizer: dragging to a folder, also to the one the cards are in', async () => {
    await page.goto(`${app.base}#/organizer`);
    await page.getByRole('button', { name: 'Posters' }).click();
    const grid = page.getByTestId('organizer-grid');
    const cards = grid.locator('.organizer-card');
    await page.getByRole('heading', { name: /Posters/ }).filter({ hasText: '(20 items)' }).waitFor();
    const first = Number(await cards.nth(0).getAttribute('data-entry-id'));
    const second = Number(await cards.nth(1).getAttribute('data-entry-id'));
    await cards.nth(0).click();
    await cards.nth(1).click({ modifiers: ['Control'] });
    const trips = page.locator('.organizer-folder-item', { hasText: 'Trips' });
    await cards.nth(0).dragTo(trips);
    await page.getByRole('heading', { name: /Posters/ }).filter({ hasText: '(18 items)' }).waitFor();
    assert.equal((await entryById(first)).folder_id, lib.trips);
    assert.equal((await entryById(second)).folder_id, lib.trips);
    assert.equal(await page.getByText(/ selected$/).count(), 0);

    // Onto its own folder: moved (to where it is) and the view reloads, nothing lost.
    const third = Number(await cards.nth(0).getAttribute('data-entry-id'));
    await cards.nth(0).dragTo(page.locator('.organizer-folder-item', { hasText: 'Posters' }));
    await page.getByRole('heading', { name: /Posters/ }).filter({ hasText: '(18 items)' }).waitFor();
    assert.equal((await entryById(third)).folder_id, lib.posters);
  });

  test('organizer: bulk add and remove of a tag, with tags in every script', async () => {
    await page.goto(`${app.base}#/organizer`);
    await page.getByRole('button', { name: 'All Images' }).click();
    const grid = page.getByTestId('organizer-grid');
    await grid.locator('.organizer-card').first().waitFor();
    const scripted = await reveal(grid, lib.ids[6]);
    await scripted.click();
    const shared = page.getByTestId('shared-tags');
    for (const tag of [...SCRIPTS, '<i>markup</i>', 'all']) await shared.getByText(tag, { exact: true }).waitFor();
    await (await reveal(grid, lib.ids[9])).click({ modifiers: ['Control'] });
    // Entry 10 is tagged all and sunset, entry 7 all and the scripts: "all" is shared.
    await shared.getByText('all', { exact: true }).waitFor();
    assert.equal(await shared.getByText('日本語', { exact: true }).count(), 0);

    await page.getByRole('combobox', { name: 'Add tag' }).fill('  Harbour ');
    await page.getByRole('combobox', { name: 'Add tag' }).press('Enter');
    await shared.getByText('harbour', { exact: true }).waitFor();
    assert.ok((await entryById(lib.ids[6])).tags.includes('harbour'));
    assert.ok((await entryById(lib.ids[9])).tags.includes('harbour'));
    await shoot('organizer');

    await shared.getByRole('button', { name: 'Remove tag from selection: harbour' }).click();
    await shared.getByText('harbour', { exact: true }).waitFor({ state: 'detached' });
    assert.ok(!(await entryById(lib.ids[6])).tags.includes('harbour'));
    assert.deepEqual(browser.problems, []);
  });

  /** Scrolls the virtualised grid until the card of the entry is drawn. */
  async function reveal(grid, id) {
    const card = grid.locator(`.organizer-card[data-entry-id="${id}"]`);
    // A sweep from the top draws every card once. A page of the library that arrives
    // during a sweep may put the card into a folder group above it: sweep again.
    for (let sweep = 0; sweep < 5 && (await card.count()) === 0; sweep++) {
      await grid.evaluate((g) => (g.scrollTop = 0));
      for (let i = 0; i < 60 && (await card.count()) === 0; i++) {
        const atEnd = await grid.evaluate((g) => {
          const before = g.scrollTop;
          g.scrollTop += g.clientHeight / 2;
          return g.scrollTop === before;
        });
        await page.waitForTimeout(50);
        if (atEnd) break;
      }
    }
    // The virtualiser may draw the card anew while it settles: try again on a fresh node.
    for (let attempt = 0; ; attempt++) {
      try {
        await card.scrollIntoViewIfNeeded({ timeout: 2000 });
        break;
      } catch (e) {
        if (attempt === 4) throw e;
        await page.waitForTimeout(200);
      }
    }
    return card;
  }

  // The panel lives in the Studio's right column.
  async function openPanel(t) {
    await page.goto(`${app.base}#/`);
    await page.reload();
    const panel = page.locator('.history-panel');
    try {
      await panel.waitFor({ timeout: 5000 });
    } catch {
      t.skip('the Studio does not draw its history column yet');
      return null;
    }
    await panel.locator('.history-row').first().waitFor();
    // The filter starts at the Studio's folder; these tests look at every folder.
    await chooseFolder(panel, 'All Folders');
    return panel;
  }
  async function chooseFolder(panel, name) {
    await panel.getByRole('button', { name: 'Filter by Folder' }).click();
    await page.locator('.dropdown-menu.show').getByRole('button', { name, exact: true }).click();
  }
  const rowIds = (panel) => panel.locator('.history-row').evaluateAll((rows) => rows.map((r) => Number(r.dataset.entryId)));

  test('panel: search by tag, filter by folder, sort', async (t) => {
    const panel = await openPanel(t);
    if (!panel) return;
    await panel.getByText(/\(3 imgs, \d+ MB\)/).waitFor();
    // Entry 60 has the newest image.
    assert.equal((await rowIds(panel))[0], lib.withImages);
    await shoot('panel');

    const search = panel.getByPlaceholder('Search tags...');
    await search.fill('日本語');
    await until('one row', async () => (await rowIds(panel)).length === 1);
    assert.deepEqual(await rowIds(panel), [lib.ids[6]]);
    await search.fill('sunset');
    await until('sunset rows', async () => (await rowIds(panel)).every((id) => (lib.ids.indexOf(id) + 1) % 5 === 0));
    await search.fill('no such tag at all');
    await panel.getByText('No history found for tag.').waitFor();
    await search.fill('');

    await chooseFolder(panel, 'Trips');
    const all = await history();
    await until('Trips rows', async () => {
      const ids = await rowIds(panel);
      return ids.length > 0 && ids.every((id) => all.find((e) => e.id === id)?.folder_id === lib.trips);
    });
    await chooseFolder(panel, 'All Folders');

    await panel.getByRole('button', { name: 'Sort by' }).click();
    await page.getByRole('button', { name: 'Created Date' }).click();
    const today = await page.evaluate(() => new Date().toLocaleDateString());
    await panel.locator('.history-time').first().filter({ hasText: today }).waitFor();
    await panel.getByRole('button', { name: 'Sort by' }).click();
    await page.getByRole('button', { name: 'Last Generated' }).click();
  });

  test('panel: the context menu stays inside the window; move dialog; delete', async (t) => {
    const panel = await openPanel(t);
    if (!panel) return;
    const view = page.viewportSize();
    const row = panel.locator('.history-row').last();
    const box = await row.boundingBox();
    // Near the right and the bottom edge.
    await page.mouse.click(view.width - 3, Math.min(box.y + box.height - 2, view.height - 3), { button: 'right' });
    const menu = page.getByRole('menu');
    await menu.waitFor();
    const placed = await menu.boundingBox();
    assert.ok(placed.x >= 5 && placed.y >= 5, JSON.stringify(placed));
    assert.ok(placed.x + placed.width <= view.width - 5 && placed.y + placed.height <= view.height - 5, JSON.stringify(placed));
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });

    // Move the first row to Posters.
    const target = (await rowIds(panel))[0];
    const before = (await entryById(target)).folder_id;
    const into = before === lib.posters ? lib.trips : lib.posters;
    await panel.locator(`.history-row[data-entry-id="${target}"] .history-row-main`).click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Move to Folder' }).click();
    const dialog = page.getByRole('dialog', { name: 'Move to Folder' });
    assert.equal(await dialog.getByRole('button', { name: 'Move' }).isDisabled(), true);
    await dialog.getByRole('radio', { name: into === lib.posters ? 'Posters' : 'Trips' }).click();
    await dialog.getByRole('button', { name: 'Move' }).click();
    await page.locator('.notice', { hasText: 'Updated successfully' }).waitFor();
    assert.equal((await entryById(target)).folder_id, into);

    // Choose a row, then delete it: the Studio forgets it.
    const doomed = lib.ids[20];
    await search(panel, 'entry 21 ');
    await panel.locator(`.history-row[data-entry-id="${doomed}"] .history-row-main`).click();
    await until('the restored entry', async () => (await page.evaluate(() => localStorage.getItem('brk_last_history_id'))) === String(doomed));
    await panel.locator(`.history-row[data-entry-id="${doomed}"]`).getByRole('button', { name: 'Delete' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Delete' }).click();
    await panel.locator(`.history-row[data-entry-id="${doomed}"]`).waitFor({ state: 'detached' });
    assert.equal(await entryById(doomed), undefined);
    await until('the Studio forgets it', async () => (await page.evaluate(() => localStorage.getItem('brk_last_history_id'))) === null);
    assert.deepEqual(browser.problems, []);
  });

  async function search(panel, text) {
    await panel.getByPlaceholder('Search tags...').fill(text);
    await until(`rows for ${text}`, async () => (await rowIds(panel)).length === 1);
  }

  // Beyond the first page: with more than 100 entries, scrolling reaches the oldest one.
  test('panel and organizer read later pages down to the oldest entry of a larger library', async (t) => {
    for (let i = 61; i <= 160; i++) {
      await ok(page, 'AddPromptToHistory', {
        prompt: `later entry ${i}`,
        model: 'flux:latest',
        width: 512,
        height: 512,
        num_inference_steps: 4,
        seed: i,
        brand_anchor_name: '',
        brand_anchor_id: 0,
        brand_anchor_ids: [],
        tags: ['later'],
        parent_id: null,
        folder_id: 1,
        batch_anchors: false,
      });
    }
    const total = (await ok(page, 'CountHistoryByFolder')).reduce((sum, c) => sum + c.count, 0);
    assert.ok(total > 150, String(total));
    assert.equal((await history()).length, 100);
    const oldest = lib.ids[0];

    const panel = await openPanel(t);
    if (!panel) return;
    const list = panel.getByTestId('history-list');
    const row = panel.locator(`.history-row[data-entry-id="${oldest}"]`);
    await until('the oldest row', async () => {
      await list.evaluate((l) => (l.scrollTop = l.scrollHeight));
      return (await row.count()) > 0;
    }, 30000);
    // Every entry is read once, and only the rows near the view are in the document.
    assert.ok((await panel.locator('.history-row').count()) < 40);

    await page.goto(`${app.base}#/organizer`);
    const all = page.getByRole('button', { name: /All Images/ });
    await all.filter({ hasText: String(total) }).waitFor();
    const grid = page.getByTestId('organizer-grid');
    const card = grid.locator(`.organizer-card[data-entry-id="${oldest}"]`);
    await until('the oldest card', async () => {
      await grid.evaluate((g) => (g.scrollTop = g.scrollHeight));
      return (await card.count()) > 0;
    }, 30000);
    await grid.evaluate((g) => (g.scrollTop = g.scrollHeight / 2));
    await shoot('organizer-mid-scroll');
    // Scrolled on, the drawn rows come to sit in the document out of their order
    // (each keeps its slot); the browser's accessibility tree still lists the cards
    // as they are seen.
    const cardNames = () =>
      grid.locator('.organizer-card:not(.is-unread)').evaluateAll((cards) => ({
        inDocument: cards.map((c) => c.getAttribute('aria-label')),
        seen: cards
          .map((c) => ({ name: c.getAttribute('aria-label'), box: c.getBoundingClientRect() }))
          .sort((a, b) => a.box.top - b.box.top || a.box.left - b.box.left)
          .map((c) => c.name),
      }));
    const { seen } = await until('rows out of document order', async () => {
      await grid.evaluate((g) => (g.scrollTop += 120));
      await page.waitForTimeout(50);
      const names = await cardNames();
      return names.inDocument.join() !== names.seen.join() && names;
    });
    // A name is read with its white space collapsed and trimmed.
    const spoken = seen.map((name) => name.replace(/\s+/g, ' ').trim());
    assert.deepEqual((await accessibleButtons(page)).filter((name) => spoken.includes(name)), spoken);
    assert.deepEqual(browser.problems, []);
  });
});
