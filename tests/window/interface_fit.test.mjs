// The interface in every language, at the smallest window and at a large one, with both side panels shown:
// every character is drawn by the bundled fonts (not by a system face the machine happens to have), nothing
// runs past the window's edge, no text is cut off without an ellipsis, every card and tile name is drawn whole and
// every tab title on one line. And an idle window animates nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { By } from 'selenium-webdriver';
import { privateEnv, waitFor, sleep, saveScreenPicture, withWindow, reloadWithStorage } from './harness.mjs';

const LANGUAGES = ['en', 'zh-CN', 'zh-TW', 'ja', 'ko', 'es', 'fr', 'de', 'pt', 'ru', 'vi'];
const SIZES = [
  [900, 600],
  [1600, 900],
];

// Runs in the page. Returns what is wrong with the current screen; every list empty means it is sound.
const AUDIT = `
const done = arguments[arguments.length - 1];
(async () => {
  const W = innerWidth, H = innerHeight;
  const name = (el) => el.tagName.toLowerCase() + (typeof el.className === 'string' && el.className.trim()
    ? '.' + el.className.trim().split(/\\s+/).join('.') : '');
  const outside = [], cut = [];
  let text = '';
  for (const el of document.body.querySelectorAll('*')) {
    if (el.closest('.xterm') || el.parentElement.closest('svg')) continue; // the emulator paints its own canvas
    if (!el.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true })) continue;
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) continue;
    // Shown at all: not wholly outside the window or outside a box that clips it (the launchpad's second page).
    let shown = r.right > 0 && r.bottom > 0 && r.left < W && r.top < H;
    // Inside a scrolling box, what lies past its edge is reached by scrolling; the box itself is checked.
    let inScroller = false;
    for (let a = el.parentElement; shown && a && a !== document.body; a = a.parentElement) {
      const cs = getComputedStyle(a);
      if (cs.overflowX === 'visible' && cs.overflowY === 'visible') continue;
      const c = a.getBoundingClientRect();
      if (r.right <= c.left || r.left >= c.right || r.bottom <= c.top || r.top >= c.bottom) shown = false;
      if (/(auto|scroll)/.test(cs.overflowX + cs.overflowY)) inScroller = true;
    }
    if (!shown) continue;
    const own = [...el.childNodes].filter((n) => n.nodeType === 3).map((n) => n.data).join('').trim();
    // What draws: text, images, icons and empty boxes such as a switch; wrappers are judged by their contents.
    const draws = own !== '' || el.children.length === 0 || el.tagName === 'svg';
    if (draws && !inScroller && (r.left < -0.5 || r.top < -0.5 || r.right > W + 0.5 || r.bottom > H + 0.5)) {
      outside.push(name(el) + ' ' + [r.left, r.top, r.right, r.bottom].map(Math.round).join(','));
    }
    if (own === '') continue;
    text += own;
    const cs = getComputedStyle(el);
    // text-overflow only applies to a block's own line boxes: a flex or grid container cuts its text bare.
    const ellipsis = cs.textOverflow === 'ellipsis' && !/flex|grid/.test(cs.display);
    if (cs.display !== 'inline' && el.scrollWidth > el.clientWidth + 1) {
      if (cs.overflowX === 'visible') cut.push(name(el) + ' (runs over its box) ' + own);
      else if (!ellipsis) cut.push(name(el) + ' ' + own);
    }
  }
  const chars = [...new Set(text)].filter((c) => !/\\s|\\p{Extended_Pictographic}/u.test(c)).join('');
  const stack = 'Inter, "Noto Sans SC", "Noto Sans KR", "Noto Sans JP"';
  // Loaded before anything here asks: what the first screen shows must not wait for a font.
  const loadedAtFirst = document.fonts.check('500 14px ' + stack, chars);
  await document.fonts.load('500 32px ' + stack, chars);
  // A character the bundled faces lack falls back to the machine's default font; drawn both ways it then gives
  // the same pixels.
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = 48;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  const draw = (font, ch) => {
    ctx.clearRect(0, 0, 48, 48);
    ctx.font = font;
    ctx.fillText(ch, 4, 36);
    return ctx.getImageData(0, 0, 48, 48).data;
  };
  const notBundled = [...chars].filter((ch) => {
    const a = draw('500 32px ' + stack + ', tasven-absent', ch);
    const b = draw('500 32px tasven-absent', ch);
    return a.every((v, i) => v === b[i]);
  });
  done({ W, H, outside, cut, notBundled: notBundled.join(''), loadedAtFirst, chars: chars.length });
})().catch((e) => done({ error: String(e) }));
`;

// Runs in the page. Every name of a launchpad card and library tile is drawn whole: not cut at its box's edge with or
// without an ellipsis, nor clamped to fewer lines than it needs; a tab's title keeps to one line, cut with an ellipsis
// where the tab (at most 220 px) is too narrow for it; on the library page, scrolled to its end, no tile lies under
// the back button or below the page's visible box.
const NAMES = `
const slid = !!document.querySelector('.slide-to-games');
const names = [], covered = [];
for (const el of document.querySelectorAll('.launchpad-card-label-text, .library-item-name')) {
  if (!el.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true })) continue;
  if (el.getBoundingClientRect().width === 0) continue;
  // The slider's other page lies beside the shown one, clipped by the centre panel.
  if (el.closest('.library-page') ? !slid : el.closest('.launchpad-page') ? slid : false) continue;
  if (el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1) {
    names.push(el.className + ' "' + el.textContent + '" ' + el.clientWidth + 'x' + el.clientHeight + ' < ' + el.scrollWidth + 'x' + el.scrollHeight);
  }
}
for (const el of document.querySelectorAll('.tab-title')) {
  const box = el.getBoundingClientRect();
  const oneLine = box.height <= parseFloat(getComputedStyle(el).lineHeight) + 1 && el.scrollHeight <= el.clientHeight + 1;
  const cutBare = el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).textOverflow !== 'ellipsis';
  if (!oneLine || cutBare || box.width < 40) names.push('tab-title "' + el.textContent + '" ' + box.width + 'x' + box.height);
}
const page = document.querySelector('.library-page');
if (document.querySelector('.slide-to-games') && page) {
  page.scrollTop = page.scrollHeight;
  const box = page.getBoundingClientRect();
  const button = document.querySelector('.mode-switch-btn').getBoundingClientRect();
  for (const tile of page.querySelectorAll('.library-item')) {
    const r = tile.getBoundingClientRect();
    const label = tile.textContent;
    if (r.bottom > box.bottom + 0.5) covered.push(label + ' runs below the page ' + Math.round(r.bottom) + ' > ' + Math.round(box.bottom));
    if (r.left < button.right && r.right > button.left && r.top < button.bottom && r.bottom > button.top) covered.push(label + ' under the back button');
  }
  page.scrollTop = 0;
}
return { names, covered };
`;

// A window of the program with a plain shell for the terminal tab.
const withFitWindow = (body) => withWindow(privateEnv({ SHELL: '/bin/sh', PS1: 'tasven$ ', ENV: '' }), body);

async function showLaunchpadIn(session, lang) {
  await reloadWithStorage(session, { 'tq-lang': lang });
  await session.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
}

test('every language fits the smallest and a large window, drawn with the bundled fonts', async () => {
  await withFitWindow(async (session) => {
    const faults = [];
    for (const [width, height] of SIZES) {
      await session.manage().window().setRect({ width, height });
      for (const lang of LANGUAGES) {
        await showLaunchpadIn(session, lang);
        await waitFor('the window size', async () => (await session.executeScript('return innerWidth')) === width);
        for (const page of ['launchpad', 'library']) {
          if (page === 'library') {
            await (await session.findElement(By.css('.mode-switch-btn'))).click();
            await waitFor('the library', () => session.executeScript('return !!document.querySelector(".slide-to-games")'));
            await sleep(700); // the slide
          }
          const audit = await session.executeAsyncScript(AUDIT);
          assert.equal(audit.error, undefined, audit.error);
          assert.ok(audit.chars > 10, `${lang}: no text found`);
          await sleep(300);
          saveScreenPicture(`fit-${lang}-${page}-${width}x${height}.png`);
          const where = `${lang} ${page} ${width}x${height}`;
          if (audit.outside.length > 0) faults.push(`${where}: past the window: ${audit.outside.join('; ')}`);
          if (audit.cut.length > 0) faults.push(`${where}: cut without an ellipsis: ${audit.cut.join('; ')}`);
          if (audit.notBundled !== '') faults.push(`${where}: not in the bundled fonts: ${audit.notBundled}`);
          if (page === 'launchpad' && !audit.loadedAtFirst) faults.push(`${where}: fonts still loading after the first screen`);
          const whole = await session.executeScript(NAMES);
          if (whole.names.length > 0) faults.push(`${where}: names not drawn whole: ${whole.names.join('; ')}`);
          if (whole.covered.length > 0) faults.push(`${where}: tiles hidden: ${whole.covered.join('; ')}`);
        }
      }
    }
    assert.deepEqual(faults, []);
  });
});

test('an empty four-pane grid fits the smallest window with both side panels, as a 2x2 grid and as columns', async () => {
  await withFitWindow(async (session) => {
    await session.manage().window().setRect({ width: 900, height: 600 });
    await session.executeScript(
      `localStorage.setItem('tasven_pinned_items', JSON.stringify(['agent:four-split', 'agent:multi-agent']));`,
    );
    await showLaunchpadIn(session, 'en');
    await (await session.findElement(By.css('.launchpad-card-group[data-key="four-split"] .launchpad-icon'))).click();
    await waitFor('the grid', () => session.executeScript('return document.querySelectorAll(".multi-agent-pane").length === 4'));
    const faults = [];
    for (const layout of ['grid', 'columns']) {
      const label = layout === 'grid' ? 'Multi-agent 2x2 grid' : 'Multi-agent vertical columns';
      await (await session.findElement(By.css(`button[aria-label="${label}"]`))).click();
      await waitFor('the layout', () => session.executeScript(`return !!document.querySelector(".multi-agent-grid--${layout}")`));
      const audit = await session.executeAsyncScript(AUDIT);
      assert.equal(audit.error, undefined, audit.error);
      await sleep(300);
      saveScreenPicture(`fit-four-split-${layout}-900x600.png`);
      if (audit.outside.length > 0) faults.push(`${layout}: past the window: ${audit.outside.join('; ')}`);
      if (audit.cut.length > 0) faults.push(`${layout}: cut without an ellipsis: ${audit.cut.join('; ')}`);
    }
    assert.deepEqual(faults, []);
  });
});

// Endless animations kept an idle window's web process at over a core: each frame repainted translucent layers over
// the wallpaper. Once the opening animations are over, nothing may run while nothing changes.
test('an idle window settles to no running animation: launchpad, then one shell tab', async () => {
  await withFitWindow(async (session) => {
    await session.manage().window().setRect({ width: 1600, height: 900 });
    await showLaunchpadIn(session, 'en');
    const running = () =>
      session.executeScript(
        `return document.getAnimations().filter((a) => a.playState === 'running')
           .map((a) => (a.animationName || a.transitionProperty || 'script') + ' on ' + (a.effect?.target?.className?.baseVal ?? a.effect?.target?.className ?? '?'));`,
      );
    const settled = async (what) => {
      let last = [];
      await waitFor(what, async () => (last = await running()).length === 0, 15000, 250).catch(() => {
        throw new Error(`${what}: still running: ${last.join('; ')}`);
      });
      await sleep(1500);
      assert.deepEqual(await running(), [], `${what}: an animation started again`);
    };
    await settled('the launchpad to settle');

    await (await session.findElement(By.css('.launchpad-card-group[data-key="terminal"] .launchpad-icon'))).click();
    await waitFor('the terminal tab', () => session.executeScript('return !!document.querySelector(".xterm")'), 15000);
    await waitFor('the splash to give way', () => session.executeScript('return !document.querySelector(".vado-loading-splash")'), 20000);
    await settled('the terminal tab to settle');
  });
});
