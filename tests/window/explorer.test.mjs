// The Explorer's Workspace tab against the real backend in the real window: a terminal tab on a temporary project,
// rows that follow the disk without a click, rename (also of a name with a line break), cut and paste, delete to the
// trash of the private home (also of a folder named with a backslash, beside the folder that path would name with a
// slash), the icon style of the rows, and a folder of 5,000 entries scrolled to its last row; and the home folder,
// which the watcher refuses, as the workspace.
import test from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { privateEnv, startDriver, openSession, waitFor, saveScreenPicture, reloadWithStorage, clickWhenThere } from './harness.mjs';

// Names of the top rows, or of the rows directly inside the folder row `folder`, as drawn: the rows stand one after
// another, a row inside a folder further right than the folder's own.
function rowNames(session, folder = null) {
  return session.executeScript(
    `const box = document.querySelector(".explorer-content .file-tree-container");
     if (!box) return null;
     let rows = [...box.querySelectorAll(".tree-dir, .tree-file, .tree-note")].map((r) => ({
       name: (r.querySelector(".tree-name, .tree-fname") || r).textContent,
       left: r.getBoundingClientRect().left,
     }));
     if (arguments[0] !== null) {
       const at = rows.findIndex((r) => r.name === arguments[0]);
       if (at < 0) return null;
       const end = rows.findIndex((r, i) => i > at && r.left <= rows[at].left);
       rows = rows.slice(at + 1, end < 0 ? rows.length : end);
     }
     const left = Math.min(...rows.map((r) => r.left));
     return rows.filter((r) => r.left === left).map((r) => r.name);`,
    folder,
  );
}

async function rowElement(session, name) {
  const rows = await session.findElements(By.xpath(
    `//*[(contains(@class,"tree-name") or contains(@class,"tree-fname")) and text()="${name}"]/..`,
  ));
  return rows[0];
}

async function menuEntry(session, rowName, label) {
  const row = await waitFor(`the row ${rowName}`, () => rowElement(session, rowName));
  await session.actions().contextClick(row).perform();
  return waitFor(`the menu entry ${label}`, async () => {
    const found = await session.findElements(By.xpath(`//*[contains(@class,"ctx-menu-item")]/span[text()="${label}"]/..`));
    return found[0];
  });
}

// A terminal tab opened from the launchpad with English texts and the stored `items` (its folder among them).
async function openTerminalTab(session, items) {
  await waitFor('the launchpad', async () => (await session.findElements(By.css('.launchpad-card-group'))).length > 0, 30000);
  await reloadWithStorage(session, { 'tq-lang': 'en', ...items });
  await clickWhenThere(session, 'the terminal card', '.launchpad-card-group[data-key="terminal"] .launchpad-icon');
}

const iconSources = (session) =>
  session.executeScript('return [...document.querySelectorAll(".file-tree-container img.icon-svg")].map((i) => i.getAttribute("src"))');

test('the Workspace tab lists the project, follows the disk and renames, moves and trashes entries', async () => {
  const env = privateEnv({ SHELL: '/bin/sh', PS1: 'tasven$ ', ENV: '' });
  const project = join(env.TMPDIR, 'project');
  mkdirSync(join(project, 'src'), { recursive: true });
  mkdirSync(join(project, 'dest'), { recursive: true });
  writeFileSync(join(project, 'a.txt'), 'A');
  writeFileSync(join(project, 'src', 'main.rs'), 'fn main() {}');
  writeFileSync(join(project, 'notes.md'), '# notes');
  // A backslash is an ordinary character of a name: `a\b` is a folder of its own beside `a` and its `b`.
  mkdirSync(join(project, 'a', 'b'), { recursive: true });
  writeFileSync(join(project, 'a', 'b', 'keep.txt'), 'kept');
  mkdirSync(join(project, 'a\\b'));
  writeFileSync(join(project, 'a\\b', 'inner.txt'), 'inner');
  mkdirSync(join(project, 'many'));
  const manyName = (i) => `entry-${String(i).padStart(4, '0')}.txt`;
  for (let i = 0; i < 5000; i++) writeFileSync(join(project, 'many', manyName(i)), '');

  const drv = await startDriver(env);
  let session;
  try {
    session = await openSession(drv.url);
    await openTerminalTab(session, { 'tq-folder': project, 'tq-icon-theme': 'outline' });

    await waitFor('the project listed', async () =>
      JSON.stringify(await rowNames(session)) === JSON.stringify(['a', 'a\\b', 'dest', 'many', 'src', 'a.txt', 'notes.md']), 15000);
    assert.equal(await session.executeScript('return document.querySelector(".workspace-dir-path").textContent'), project);

    // The tree's listings come from the app scheme's "/dir-listing/": list_directory's own answer and refusal.
    const viaUrl = (path) => session.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       fetch("/dir-listing/" + encodeURIComponent(arguments[0])).then(async (r) => done({ status: r.status, text: await r.text() }));`,
      path,
    );
    const viaCommand = (path) => session.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       window.__tasven.invoke("list_directory", { path: arguments[0] }).then((v) => done(v), (e) => done({ error: e }));`,
      path,
    );
    const listed = await viaUrl(project);
    assert.equal(listed.status, 200);
    assert.deepEqual(JSON.parse(listed.text), await viaCommand(project));
    const refused = await viaUrl(join(project, 'a.txt'));
    assert.deepEqual(refused, { status: 403, text: (await viaCommand(join(project, 'a.txt'))).error });
    assert.equal(refused.text, `Not a directory: ${join(project, 'a.txt')}`);

    // The watcher brings a file made outside the program into the tree without a click.
    writeFileSync(join(project, 'fresh.py'), 'print(1)');
    await waitFor('the new file', async () => (await rowNames(session))?.includes('fresh.py'), 15000);

    saveScreenPicture('explorer-outline.png');
    assert.ok((await iconSources(session)).includes('/icons/themes/outline/py.svg'));

    // The icon style switches every row's icons.
    await session.findElement(By.css('.panel-header .theme-btn')).click();
    await (await waitFor('the icon chips', async () => (await session.findElements(By.css('.icon-theme-chip[title="tasven"]')))[0])).click();
    await session.findElement(By.css('body')).sendKeys(Key.ESCAPE);
    await waitFor('tasven icons', async () => {
      const sources = await iconSources(session);
      return sources.length > 0 && sources.every((s) => s.startsWith('/icons/themes/tasven/'));
    });
    await waitFor('the theme menu to close', async () => (await session.findElements(By.css('.theme-menu'))).length === 0);
    await waitFor('icons loaded', () =>
      session.executeScript('return [...document.querySelectorAll(".file-tree-container img.icon-svg")].every((i) => i.complete)'));
    saveScreenPicture('explorer-tasven.png');

    // Rename through the menu.
    await (await menuEntry(session, 'a.txt', 'Rename')).click();
    // The field opens focused with its whole text selected, so typing replaces the name.
    await waitFor('the focused rename field', () =>
      session.executeScript('return document.activeElement?.classList.contains("tree-rename-input")'));
    await session.actions().sendKeys('renamed.txt', Key.ENTER).perform();
    await waitFor('the rename on disk', () => existsSync(join(project, 'renamed.txt')) && !existsSync(join(project, 'a.txt')));
    await waitFor('the renamed row', async () => (await rowNames(session))?.includes('renamed.txt'));

    // A name with a line break, which a one-line field cannot hold: the field shows it as its picture, and a rename
    // of the name's end keeps the break.
    mkdirSync(join(project, 'old\nnotes'));
    const brokenRow = await waitFor('the row with a line break', () => session.executeScript(
      'return [...document.querySelectorAll(".tree-name")].find((e) => e.textContent === "old\\nnotes")?.parentElement',
    ), 15000);
    await session.actions().contextClick(brokenRow).perform();
    await (await waitFor('the menu entry Rename', async () =>
      (await session.findElements(By.xpath('//*[contains(@class,"ctx-menu-item")]/span[text()="Rename"]/..')))[0])).click();
    await waitFor('the focused rename field', () =>
      session.executeScript('return document.activeElement?.classList.contains("tree-rename-input")'));
    assert.equal(await session.executeScript('return document.activeElement.value'), 'old\u240anotes');
    await session.actions().sendKeys(Key.END, Key.BACK_SPACE, Key.BACK_SPACE, Key.BACK_SPACE, Key.BACK_SPACE, Key.BACK_SPACE, 'plans', Key.ENTER).perform();
    await waitFor('the rename on disk', () => existsSync(join(project, 'old\nplans')) && !existsSync(join(project, 'old\nnotes')));
    assert.equal(existsSync(join(project, 'oldplans')), false);

    // Cut one folder, open another and paste on it: both places refresh.
    await (await menuEntry(session, 'src', 'Cut')).click();
    await (await rowElement(session, 'dest')).click();
    await (await menuEntry(session, 'dest', 'Paste')).click();
    await waitFor('the move on disk', () => existsSync(join(project, 'dest', 'src', 'main.rs')) && !existsSync(join(project, 'src')));
    await waitFor('the moved rows', async () => {
      const top = await rowNames(session);
      const inside = await rowNames(session, 'dest');
      return !top?.includes('src') && JSON.stringify(inside) === JSON.stringify(['src']);
    });

    // Delete moves the file into the private home's trash; nothing is removed for good.
    await (await menuEntry(session, 'renamed.txt', 'Delete')).click();
    const trash = join(env.XDG_DATA_HOME, 'Trash');
    await waitFor('the file in the trash', () => existsSync(join(trash, 'files', 'renamed.txt')));
    assert.equal(existsSync(join(project, 'renamed.txt')), false);
    assert.equal(readFileSync(join(trash, 'files', 'renamed.txt'), 'utf8'), 'A');
    assert.match(readFileSync(join(trash, 'info', 'renamed.txt.trashinfo'), 'utf8'), new RegExp(`Path=${join(project, 'renamed.txt')}`));
    await waitFor('the row gone', async () => !(await rowNames(session))?.includes('renamed.txt'));
    assert.deepEqual(readdirSync(join(trash, 'files')), ['renamed.txt']);

    // The fault this guards against: the tree turned the backslash into "/", and Delete on `a\b` trashed `a/b` with
    // what it held and left `a\b` in place.
    await (await menuEntry(session, 'a\\b', 'Delete')).click();
    await waitFor('the folder a\\b in the trash', () => existsSync(join(trash, 'files', 'a\\b')));
    assert.equal(readFileSync(join(trash, 'files', 'a\\b', 'inner.txt'), 'utf8'), 'inner');
    assert.equal(existsSync(join(project, 'a\\b')), false);
    assert.equal(readFileSync(join(project, 'a', 'b', 'keep.txt'), 'utf8'), 'kept');
    assert.deepEqual(readdirSync(join(trash, 'files')).sort(), ['a\\b', 'renamed.txt']);
    await waitFor('its row gone', async () => {
      const top = await rowNames(session);
      return top !== null && !top.includes('a\\b') && top.includes('a');
    });

    // The folder of 5,000 entries: only the rows near the view are in the page, and scrolling to the end brings the
    // last entry's row, which renames in place like any other.
    await (await rowElement(session, 'many')).click();
    await waitFor('its first rows', async () => !!(await rowElement(session, manyName(0))), 15000);
    const drawn = await session.executeScript('return document.querySelectorAll(".file-tree-container .tree-file").length');
    assert.ok(drawn < 200, `${drawn} file rows in the page`);
    await session.executeScript('const s = document.querySelector(".explorer-content .scroll-panel"); s.scrollTop = s.scrollHeight;');
    const last = await waitFor('the last row', () => rowElement(session, manyName(4999)), 5000);
    // The row sits inside the scroller's view.
    assert.ok(await session.executeScript(
      `const r = arguments[0].getBoundingClientRect(), v = document.querySelector(".explorer-content .scroll-panel").getBoundingClientRect();
       return r.top >= v.top && r.bottom <= v.bottom;`, last));
    saveScreenPicture('explorer-last-of-5000.png');
    await (await menuEntry(session, manyName(4999), 'Rename')).click();
    await waitFor('the focused rename field', () =>
      session.executeScript('return document.activeElement?.classList.contains("tree-rename-input")'));
    await session.actions().sendKeys('last.txt', Key.ENTER).perform();
    await waitFor('the rename on disk', () => existsSync(join(project, 'many', 'last.txt')));
    await waitFor('the renamed row', async () => !!(await rowElement(session, 'last.txt')));
  } finally {
    if (session) await session.quit().catch(() => {});
    drv.driver.kill('SIGTERM');
  }
});

// The fault this guards against: with the home folder as the workspace (the watcher refuses it), files a shell made
// never showed, and a folder closed and opened again kept showing "(empty)", with nothing saying the tree did not
// follow the disk there.
test('with the home folder as the workspace, the panel says it is not watched and reopening shows new files', async () => {
  const env = privateEnv({ SHELL: '/bin/sh', PS1: 'tasven$ ', ENV: '' });
  mkdirSync(join(env.HOME, 'inbox'));
  writeFileSync(join(env.HOME, 'first.txt'), '1');

  const drv = await startDriver(env);
  let session;
  try {
    session = await openSession(drv.url);
    await openTerminalTab(session, { 'tq-folder': env.HOME });

    const shown = (name) => rowElement(session, name).then((row) => !!row);
    await waitFor('the home folder listed', () => shown('first.txt'), 15000);
    const notice = await waitFor('the notice', async () => (await session.findElements(By.css('.explorer-notice')))[0]);
    assert.equal(await notice.getText(), 'Not watched: reopen a folder to see changes on disk');
    assert.match(await notice.getAttribute('title'), /^Refusing to watch .* \(user home directory\)/);

    await (await rowElement(session, 'inbox')).click();
    await waitFor('the empty folder', async () => (await session.findElements(By.css('.tree-note.empty'))).length === 1);
    writeFileSync(join(env.HOME, 'inbox', 'made.txt'), 'made by a shell');
    writeFileSync(join(env.HOME, 'later.txt'), 'made by a shell');
    await (await rowElement(session, 'inbox')).click();
    await (await rowElement(session, 'inbox')).click();
    await waitFor('the new file after reopening', () => shown('made.txt'));
    assert.equal((await session.findElements(By.css('.tree-note.empty'))).length, 0);

    // The root itself is listed again when the Workspace tab is chosen again.
    assert.equal(await shown('later.txt'), false);
    await session.findElement(By.xpath('//*[contains(@class,"explorer-tab") and text()="My Computer"]')).click();
    await session.findElement(By.xpath('//*[contains(@class,"explorer-tab") and text()="Workspace"]')).click();
    await waitFor('the new file in the root', () => shown('later.txt'));
    saveScreenPicture('explorer-home-not-watched.png');
  } finally {
    if (session) await session.quit().catch(() => {});
    drv.driver.kill('SIGTERM');
  }
});
