// The composer in the real window against the real backend: a PNG pasted into it is saved by
// the backend and becomes a path in the draft with its thumbnail, and Ctrl+Enter types the
// draft into the shell of the active tab. A paste that the backend saves after the user went on
// in the shell goes into the draft and leaves the keyboard with the shell.
import test from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';
import { By, Key } from 'selenium-webdriver';
import { privateEnv, waitFor, withWindow, prepareLaunchpad, reloadWithStorage, clickWhenThere, screenshotWhenPainted } from './harness.mjs';

const screenText = (s) => s.executeScript('return window.__tasvenTerminalText?.() ?? ""');

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])));
  return Buffer.concat([head, data, crc]);
}

// A 24 x 24 RGB image: an orange square on a dark blue ground, easy to spot in the screenshot.
function squarePng(size = 24) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  const rows = [];
  for (let y = 0; y < size; y++) {
    const row = [0];
    for (let x = 0; x < size; x++) {
      const inside = x >= 6 && x < 18 && y >= 6 && y < 18;
      row.push(...(inside ? [230, 120, 40] : [20, 30, 70]));
    }
    rows.push(...row);
  }
  const signature = Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]);
  return Buffer.concat([signature, chunk('IHDR', ihdr), chunk('IDAT', deflateSync(Buffer.from(rows))), chunk('IEND', Buffer.alloc(0))]);
}

// What a paste from the system clipboard hands the page: a paste event whose clipboard data
// holds the image as a file, dispatched at the focused text area.
const PASTE_IMAGE = `
  const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
  const data = new DataTransfer();
  data.items.add(new File([bytes], 'image.png', { type: 'image/png' }));
  const area = document.querySelector('.gambit-textarea');
  area.focus();
  return area.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));`;

// A shell tab, then the composer opened over it with a pointer press; resolves to its text area, which has the
// keyboard.
async function openShellAndComposer(session) {
  await prepareLaunchpad(session);
  await clickWhenThere(session, 'the terminal card', '.launchpad-card-group[data-key="terminal"] .launchpad-icon');
  await waitFor('a prompt in the emulator', async () => /[$#] *$/m.test(await screenText(session)), 15000);
  await waitFor('the splash to give way', () => session.executeScript('return !document.querySelector(".vado-loading-splash")'), 20000);

  // A new tab's view takes the keyboard two animation frames after it shows; under Xvfb
  // those frames were seen to come only with the first key typed into the composer, which the view
  // then took the keyboard from. They are let through first.
  await session.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  await clickWhenThere(session, 'the composer button', 'button[aria-label="Composer"]');
  const area = await waitFor('the composer', async () => (await session.findElements(By.css('.gambit-textarea')))[0]);
  await waitFor('the keyboard in the composer', () => session.executeScript('return document.activeElement?.classList.contains("gambit-textarea")'));
  return area;
}

test('a pasted PNG becomes a path with a thumbnail, and Ctrl+Enter types the draft into the shell', async () => {
  const env = privateEnv({ SHELL: '/bin/sh', PS1: 'tasven$ ', ENV: '' });
  const png = squarePng();
  const out = join(env.HOME, 'size.txt');
  await withWindow(env, async (session) => {
    const area = await openShellAndComposer(session);

    // The page takes the paste over: the event's default (inserting its text) is cancelled.
    assert.equal(await session.executeScript(PASTE_IMAGE, png.toString('base64')), false);
    const path = await waitFor('the saved path in the draft', async () => (await area.getAttribute('value')).trim());
    assert.match(path, /^\/\S+\/tasven-cli\/pasted-images\/clip-\d+-\d+-0\.png$/);
    assert.ok(path.startsWith(env.XDG_RUNTIME_DIR) || path.startsWith(env.TMPDIR), path);
    assert.deepEqual(readFileSync(path), png);

    const thumb = await waitFor('the thumbnail, loaded', async () =>
      session.executeScript(
        `const img = document.querySelector('.gambit-thumb');
         return img && img.complete && img.naturalWidth > 0 && { w: img.naturalWidth, src: img.getAttribute('src'), shown: img.style.display !== 'none' };`,
      ),
    );
    assert.deepEqual(thumb, { w: 24, src: `asset://localhost/${encodeURIComponent(path)}`, shown: true });

    // The path is part of a shell command: the byte count of the saved file lands in a file.
    await session.executeScript('const a = arguments[0]; a.focus(); a.setSelectionRange(0, 0);', area);
    // Typed where the caret is: an element's own sendKeys would move it to the end first.
    await session.actions().sendKeys('wc -c < ').perform();
    await session.executeScript('const a = arguments[0]; a.setSelectionRange(a.value.length, a.value.length);', area);
    await session.actions().sendKeys(` > ${out}`).perform();
    assert.equal(await area.getAttribute('value'), `wc -c < ${path} > ${out}`);
    await screenshotWhenPainted(session, 'composer-pasted-image.png');

    await session.actions().keyDown(Key.CONTROL).sendKeys(Key.ENTER).keyUp(Key.CONTROL).perform();
    await waitFor('the command to run in the shell', () => existsSync(out) && readFileSync(out, 'utf8').trim() === String(png.length), 15000);
    assert.equal(await area.getAttribute('value'), '');
    // One command line, wrapped by the emulator at its width.
    assert.ok((await screenText(session)).replace(/\n/g, '').includes(`wc -c < ${path} > ${out}`));
  });
});

test('the docked composer spans the centre column and the terminal ends above it', async () => {
  const env = privateEnv({ SHELL: '/bin/sh', ENV: '' });
  await withWindow(env, async (session) => {
    await reloadWithStorage(session, { 'tq-lang': 'en', 'tq-gambit-docked': '1', 'tq-gambit-dock-h': '240' });
    await clickWhenThere(session, 'the terminal card', '.launchpad-card-group[data-key="terminal"] .launchpad-icon');
    await waitFor('a prompt in the emulator', async () => /[$#] *$/m.test(await screenText(session)), 15000);
    await waitFor('the splash to give way', () => session.executeScript('return !document.querySelector(".vado-loading-splash")'), 20000);
    await clickWhenThere(session, 'the composer button', 'button[aria-label="Composer"]');
    const box = (selector) =>
      session.executeScript(
        `const r = document.querySelector(arguments[0])?.getBoundingClientRect();
         return r ? { left: r.left, right: r.right, top: r.top, bottom: r.bottom } : null;`,
        selector,
      );
    const docked = await waitFor('the docked composer', () => box('.gambit--docked'));
    const left = await box('.panel-left');
    const right = await box('.panel-right');
    const height = await session.executeScript('return window.innerHeight');
    assert.deepEqual(
      { left: docked.left, right: docked.right, bottom: docked.bottom, height: docked.bottom - docked.top },
      { left: left.right + 8, right: right.left - 8, bottom: height - 8, height: 240 },
    );
    // The emulator follows its shrunken area on its next fit.
    const text = await waitFor('the text area above the composer', async () => {
      const wrap = await box('.vado-xterm-wrap');
      return wrap.bottom <= docked.top && wrap;
    });
    assert.ok(text.bottom <= docked.top, JSON.stringify({ text, docked }));
    await screenshotWhenPainted(session, 'composer-docked.png');
  });
});

test('the composer collapses to a round button, moves by drag and opens again by a click where it was', async () => {
  await withWindow(privateEnv(), async (session) => {
    await prepareLaunchpad(session);
    await clickWhenThere(session, 'the composer button', 'button[aria-label="Composer"]');
    const place = (selector) =>
      session.executeScript('const e = document.querySelector(arguments[0]); return e ? e.getBoundingClientRect().toJSON() : null;', selector);
    const open = await waitFor('the composer', () => place('.gambit'));
    await clickWhenThere(session, 'the collapse button', '.gambit-collapse-btn');
    const ball = await waitFor('the round button', () => place('.gambit-ball'));
    // Centred where the collapse button was: 20 px in from the right edge, 14 px down from the top.
    assert.deepEqual([ball.x + 24, ball.y + 24], [open.right - 20, open.top + 14]);

    const button = await session.findElement(By.css('.gambit-ball'));
    await session.actions().move({ origin: button }).press().move({ origin: button, x: 200, y: 100 }).release().perform();
    const moved = await waitFor('the moved button', async () => {
      const now = await place('.gambit-ball');
      return now && now.x !== ball.x && now;
    });
    assert.deepEqual([moved.x - ball.x, moved.y - ball.y], [200, 100]);

    await (await session.findElement(By.css('.gambit-ball'))).click();
    const again = await waitFor('the composer again', () => place('.gambit'));
    assert.deepEqual([again.x, again.y, again.width, again.height], [open.x + 200, open.y + 100, open.width, open.height]);
    await waitFor('the keyboard in the composer', () => session.executeScript('return document.activeElement?.classList.contains("gambit-textarea")'));
  });
});

// The page's replies to an image save are held until the test lets them through, so that the user's next steps come
// for sure while the paste waits. Only the reply is held: nothing here moves the focus.
const HOLD_IMAGE_SAVES = `
  const proto = Object.getPrototypeOf(window.webkit.messageHandlers.tasven);
  const send = proto.postMessage;
  const held = [];
  window.__releaseImageSaves = () => held.splice(0).forEach((go) => go());
  window.__heldImageSaves = () => held.length;
  proto.postMessage = function (message) {
    if (message?.cmd !== 'save_clipboard_image') return send.call(this, message);
    return new Promise((resolve) => held.push(() => resolve(send.call(this, message))));
  };`;

// A paste event with the image as its clipboard's file, at the text area, which has the keyboard already.
const PASTE_IMAGE_HERE = `
  const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
  const data = new DataTransfer();
  data.items.add(new File([bytes], 'image.png', { type: 'image/png' }));
  return document.querySelector('.gambit-textarea').dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));`;

// A point of the shown terminal's screen that nothing covers (the composer floats over part of it), from the
// terminal's centre.
const OPEN_TERMINAL_POINT = `
  const screen = document.querySelector('.terminal-wrapper .xterm-screen');
  const r = screen.getBoundingClientRect();
  for (const [fx, fy] of [[0.8, 0.8], [0.2, 0.8], [0.8, 0.2], [0.5, 0.5], [0.2, 0.2]]) {
    const x = Math.round(r.left + r.width * fx), y = Math.round(r.top + r.height * fy);
    if (document.elementFromPoint(x, y)?.closest('.xterm')) return { x: Math.round(x - (r.left + r.width / 2)), y: Math.round(y - (r.top + r.height / 2)) };
  }
  return null;`;

test('a paste that settles after the user clicked into the terminal lands in the draft; the keys typed after the click reach the shell', async () => {
  const env = privateEnv({ SHELL: '/bin/sh', PS1: 'tasven$ ', ENV: '' });
  const out = join(env.HOME, 'typed.txt');
  await withWindow(env, async (session) => {
    const area = await openShellAndComposer(session);
    await session.actions().sendKeys('look at').perform();

    await session.executeScript(HOLD_IMAGE_SAVES);
    assert.equal(await session.executeScript(PASTE_IMAGE_HERE, squarePng().toString('base64')), false);
    await waitFor('the image save under way', () => session.executeScript('return window.__heldImageSaves() === 1'));

    // The user goes on in the shell: a click into its screen, then a command typed in two parts around the save.
    const point = await waitFor('a free point of the terminal', () => session.executeScript(OPEN_TERMINAL_POINT));
    const screen = await session.findElement(By.css('.terminal-wrapper .xterm-screen'));
    await session.actions().move({ origin: screen, x: point.x, y: point.y }).click().perform();
    await waitFor('the keyboard in the terminal', () => session.executeScript('return !!document.activeElement?.closest(".xterm")'));
    await session.actions().sendKeys('echo after-paste-').perform();
    await session.executeScript('window.__releaseImageSaves()');
    const draft = await waitFor('the saved path in the draft', async () => {
      const value = await area.getAttribute('value');
      return value.includes('.png') && value;
    });
    await session.actions().sendKeys(`$((6*7)) > ${out}`, Key.ENTER).perform();

    await waitFor('the command run by the shell', () => existsSync(out) && readFileSync(out, 'utf8') === 'after-paste-42\n', 15000).catch(async (e) => {
      e.message += `\nthe draft: ${await area.getAttribute('value')}\nthe screen:\n${(await screenText(session)).trimEnd()}`;
      throw e;
    });
    assert.match(draft, /^look at \/\S+\/pasted-images\/clip-\d+-\d+-0\.png$/);
    assert.equal(await area.getAttribute('value'), draft);
    assert.equal(await session.executeScript('return !!document.activeElement?.closest(".xterm")'), true);
  });
});
