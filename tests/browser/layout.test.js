// Every drawer and centre window at the smallest window the program allows, in
// every language: nothing sticks out of its frame and nothing scrolls sideways.
import { readFile } from 'node:fs/promises';
import ts from 'typescript';
import { UI_ON, assert, installFakeBridge } from './harness.js';
import { BOARD, DEVICES, fakeNative } from './fakeNative.js';

const NO_UPDATE = { current: '35.1204', latest: '35.1204', available: false, url: '', sha256: '' };
const LOCALES = ['en', 'de', 'fr', 'es', 'it', 'nl', 'pt'];
const clone = (v) => JSON.parse(JSON.stringify(v));

async function fromMenu(page, index) {
  await page.click('[data-testid=menu-button]');
  await page.click(`[role=menu] [role=menuitem] >> nth=${index}`);
}

/**
 * What sticks out of a dialog frame: visible elements reaching past its left or
 * right edge, boxes that scroll sideways, and labelled controls whose own text
 * is wider than they are.
 */
function overflowIn(frameSelector) {
  const frame = document.querySelector(frameSelector);
  if (!frame) return [`${frameSelector} missing`];
  const outer = frame.getBoundingClientRect();
  const name = (el) =>
    `${el.tagName.toLowerCase()}${el.dataset.testid ? `[${el.dataset.testid}]` : ''}${el.className && typeof el.className === 'string' ? `.${el.className.trim().split(/\s+/)[0]}` : ''} "${(el.textContent ?? '').trim().slice(0, 30)}"`;
  const out = [];
  for (const el of [frame, ...frame.querySelectorAll('*')]) {
    const s = getComputedStyle(el);
    if (s.display === 'none' || s.visibility === 'hidden' || el.closest('[inert]')) continue;
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) continue;
    if (r.left < outer.left - 0.5 || r.right > outer.right + 0.5) {
      out.push(`${name(el)} spans ${Math.round(r.left)}..${Math.round(r.right)} outside ${Math.round(outer.left)}..${Math.round(outer.right)}`);
    }
    if (el.scrollWidth > el.clientWidth + 1 && ['auto', 'scroll'].includes(s.overflowX)) {
      out.push(`${name(el)} scrolls sideways (${el.scrollWidth} > ${el.clientWidth})`);
    }
    if (el.matches('button, label, h2, h3, [role=tab]') && el.scrollWidth > el.clientWidth + 1 && s.overflowX !== 'visible') {
      out.push(`${name(el)} cut (${el.scrollWidth} > ${el.clientWidth})`);
    }
    if (el.matches('h2, h3')) {
      // A squeezed heading breaks into a column of single words.
      const range = document.createRange();
      range.selectNodeContents(el);
      const lines = new Set([...range.getClientRects()].map((b) => Math.round(b.top))).size;
      if (lines > 2) out.push(`${name(el)} wraps onto ${lines} lines`);
    }
  }
  return out;
}

/** A module of the front end's sources, type-stripped, as Node can load it. */
async function sourceModule(path) {
  const src = await readFile(new URL(`../../src/lib/${path}`, import.meta.url), 'utf8');
  const { outputText } = ts.transpileModule(src, { compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 } });
  return import(`data:text/javascript;base64,${Buffer.from(outputText).toString('base64')}`);
}

/**
 * The English texts that a language has its own words for: every text of the
 * translation table and of the credits that reads differently there.
 */
async function untranslatedIn(locale) {
  const tables = await Promise.all(['en', locale].map((id) => sourceModule(`i18n/locale/${id}.ts`).then((m) => m[id])));
  const { CREDITS } = await sourceModule('content/credits.ts');
  const texts = new Set();
  for (const [section, keys] of Object.entries(tables[0])) {
    for (const [key, text] of Object.entries(keys)) if (tables[1][section][key] !== text) texts.add(text);
  }
  const [en, own] = [CREDITS.en, CREDITS[locale]];
  en.entries.forEach((e, i) => {
    for (const [a, b] of [[e.description, own.entries[i].description], ...e.notice.map((n, k) => [n, own.entries[i].notice[k]])]) if (a !== b) texts.add(a);
  });
  if (en.closing !== own.closing) texts.add(en.closing);
  return [...texts];
}

/**
 * English left in a frame: a shown text, or the name or tooltip of a control,
 * that is one of the given English texts (placeholders match anything).
 * `fixed` names the parts whose English the product keeps in every language,
 * `fixedNames` the elements whose own name it keeps.
 */
function englishIn({ frameSelector, texts, fixed, fixedNames }) {
  const frame = document.querySelector(frameSelector);
  if (!frame) return [`${frameSelector} missing`];
  const escape = (t) => t.replace(/[.*+?^$()|[\]\\]/g, '\\$&');
  const patterns = texts.map((t) => new RegExp(`^${escape(t).replace(/\{[^{}]*\}/g, '.+')}$`, 's'));
  const english = (text) => {
    const t = text.trim().replace(/\s+/g, ' ');
    return t.length > 1 && patterns.some((p) => p.test(t)) ? t : null;
  };
  const out = new Set();
  for (const el of [frame, ...frame.querySelectorAll('*')]) {
    if (fixed && el.closest(fixed)) continue;
    if (el.getClientRects().length === 0 && !el.matches('option')) continue;
    for (const attr of ['aria-label', 'title', 'placeholder']) {
      if (attr === 'aria-label' && fixedNames && el.matches(fixedNames)) continue;
      const hit = english(el.getAttribute(attr) ?? '');
      if (hit) out.add(`${el.tagName.toLowerCase()} ${attr} "${hit.slice(0, 60)}"`);
    }
    for (const node of el.childNodes) {
      const hit = node.nodeType === Node.TEXT_NODE ? english(node.textContent ?? '') : null;
      if (hit) out.add(`${el.tagName.toLowerCase()} text "${hit.slice(0, 60)}"`);
    }
  }
  return [...out];
}

/** Opens the desktop page on the drawers' fake native side, in a language. */
function pageOpener(ctx) {
  async function open(locale) {
    const context = await ctx.browser.newContext({ viewport: { width: 1280, height: 800 } });
    ctx.contexts.push(context);
    const page = await context.newPage();
    await context.route('https://**', (route) => route.fulfill({ status: 200, contentType: 'text/html', body: '<!doctype html><title>n</title>' }));
    await installFakeBridge(
      page,
      { get_ui_settings: UI_ON, load_settings: {}, check_update: NO_UPDATE, app_version: '35.1204', machine_serial: 'PLNK0123456789ABCDEF01234567', probe_url: false },
      { localStorage: { 'kel.locale': locale } },
    );
    await page.addInitScript(
      ({ src, init }) => {
        const make = (0, eval)(`(${src})`);
        const native = make(init, (event, payload) => window.__emit(event, payload));
        const own = window.__answers;
        window.__answers = new Proxy(own, {
          get: (t, cmd) => (cmd in t ? t[cmd] : native.handles(cmd) ? (args) => native.invoke(cmd, args) : undefined),
        });
      },
      { src: fakeNative.toString(), init: { board: clone(BOARD), devices: DEVICES, importPath: '/srv/libraries' } },
    );
    await page.goto(ctx.server.url);
    await page.waitForSelector('[data-testid=splash]', { state: 'detached', timeout: 15000 });
    await page.waitForSelector('[data-testid=cart-tile]');
    return page;
  }
  return { open };
}

export function layoutTests(ctx) {
  const { open } = pageOpener(ctx);

  /** The titles the product keeps in English in every language: the credits and the licence drawers'. */
  const FIXED = '[data-testid=credits-drawer] header, [data-testid=eula-drawer] header';
  const FIXED_NAMES = '[data-testid=credits-drawer], [data-testid=eula-drawer]';

  /** English left on a frame of a page in another language. */
  async function checkWords(page, problems, what, frameSelector, texts) {
    if (texts.length === 0) return;
    for (const p of await page.evaluate(englishIn, { frameSelector, texts, fixed: FIXED, fixedNames: FIXED_NAMES })) problems.push(`${what}: English ${p}`);
  }

  /** Opens a dialog, waits for its slide to end and collects what sticks out and what is left in English. */
  async function check(page, problems, what, frame, openIt, close = () => page.keyboard.press('Escape'), texts = []) {
    await openIt();
    await page.waitForSelector(frame);
    await page.waitForFunction((f) => document.querySelector(f)?.getAnimations({ subtree: true }).every((a) => a.playState !== 'running') ?? false, frame);
    await page.waitForTimeout(50);
    for (const p of await page.evaluate(overflowIn, frame)) problems.push(`${what}: ${p}`);
    await checkWords(page, problems, what, frame, texts);
    await close();
    await page.waitForSelector(frame, { state: 'detached' });
  }

  return LOCALES.map((locale) => [
    `every drawer and window fits at 1280×800 in ${locale}, and shows no English where ${locale} has its own words`,
    async () => {
      const page = await open(locale);
      const problems = [];
      const texts = locale === 'en' ? [] : await untranslatedIn(locale);
      await page.click('[data-testid=mixer-toggle]');
      await page.waitForSelector('[data-testid=mixer] .strip');
      await checkWords(page, problems, 'board', 'body', texts);
      const config = '[data-testid=config-drawer]';
      await fromMenu(page, 4);
      await page.waitForSelector(config);
      for (const tab of await page.$$eval(`${config} [role=tab]`, (ts) => ts.map((t) => t.dataset.tab))) {
        await page.click(`${config} [role=tab][data-tab=${tab}]`);
        await page.waitForTimeout(100);
        await page.waitForFunction((f) => document.querySelector(f)?.getAnimations({ subtree: true }).every((a) => a.playState !== 'running') ?? false, config);
        for (const p of await page.evaluate(overflowIn, config)) problems.push(`configuration ${tab}: ${p}`);
        await checkWords(page, problems, `configuration ${tab}`, config, texts);
      }
      await page.keyboard.press('Escape');
      await page.waitForSelector(config, { state: 'detached' });
      const escape = () => page.keyboard.press('Escape');
      const backTwice = async () => {
        await escape();
        await escape();
      };
      await check(page, problems, 'about', '[data-testid=about-drawer]', () => fromMenu(page, 0), escape, texts);
      await check(page, problems, 'credits', '[data-testid=credits-drawer]', async () => {
        await fromMenu(page, 0);
        await page.click('[data-testid=about-credits]');
      }, backTwice, texts);
      await check(page, problems, 'licence', '[data-testid=eula-drawer]', async () => {
        await fromMenu(page, 0);
        await page.click('[data-testid=about-eula]');
      }, backTwice, texts);
      await check(page, problems, 'news', '[data-testid=news-window]', () => fromMenu(page, 1), escape, texts);
      await check(page, problems, 'manual', '[data-testid=manual-window]', () => fromMenu(page, 2), escape, texts);
      await check(page, problems, 'feedback', '[data-testid=feedback-drawer]', () => fromMenu(page, 3), escape, texts);
      await check(page, problems, 'import', '[data-testid=import-drawer]', () => page.click('[data-testid=import-button]'), escape, texts);
      await check(page, problems, 'cart editor', '[data-testid=cart-edit-drawer]', () =>
        page.click('[data-testid=cart-tile][data-card-id=k1] [data-testid=cart-edit]'), escape, texts,
      );
      await check(page, problems, 'remove question', '[data-testid=remove-cart-drawer]', () =>
        page.click('[data-testid=cart-tile][data-card-id=k1] [data-testid=cart-remove]'), escape, texts,
      );
      assert(problems.length === 0, `${problems.length} problem(s):\n      ${problems.join('\n      ')}`);
    },
  ]);
}

/**
 * The contrast of every switch, button and field on the drawer that shows them,
 * in the page's current theme: each part against what it sits on, as failures.
 */
function controlContrast({ frameSelector, minimum, textMinimum = minimum }) {
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = 1;
  const g = canvas.getContext('2d', { willReadFrequently: true });
  const rgba = (css) => {
    g.clearRect(0, 0, 1, 1);
    g.fillStyle = '#000';
    g.fillStyle = css;
    g.fillRect(0, 0, 1, 1);
    const [r, gr, b, a] = g.getImageData(0, 0, 1, 1).data;
    return [r, gr, b, a / 255];
  };
  const over = (top, under) => {
    const a = top[3];
    return [0, 1, 2].map((i) => top[i] * a + under[i] * (1 - a)).concat(1);
  };
  /** What shows behind an element: its ancestors' backgrounds, composed down to an opaque one. */
  const behind = (el) => {
    const layers = [];
    for (let e = el; e; e = e.parentElement) {
      const c = rgba(getComputedStyle(e).backgroundColor);
      if (c[3] > 0) layers.push(c);
      if (c[3] >= 1) break;
    }
    return layers.reverse().reduce((acc, c) => over(c, acc), [255, 255, 255, 1]);
  };
  const lum = ([r, g2, b]) => {
    const ch = (v) => ((v /= 255) <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
    return 0.2126 * ch(r) + 0.7152 * ch(g2) + 0.0722 * ch(b);
  };
  const ratio = (a, b) => {
    const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
    return (x + 0.05) / (y + 0.05);
  };
  const frame = document.querySelector(frameSelector);
  const fails = [];
  const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  const check = (what, value, least = minimum) => {
    if (value < least) fails.push(`${what} ${value.toFixed(2)}:1`);
  };
  /** A control is found by its edge or by its fill, whichever stands out more. */
  const edgeAndText = (kind, el) => {
    const s = getComputedStyle(el);
    const around = behind(el.parentElement);
    const fill = over(rgba(s.backgroundColor), around);
    const edge = parseFloat(s.borderTopWidth) > 0 ? over(rgba(s.borderTopColor), around) : fill;
    const label = `${kind} "${(el.textContent || el.getAttribute('aria-label') || el.value || '').trim().slice(0, 20)}"`;
    check(`${label} edge`, Math.max(ratio(edge, around), ratio(fill, around)));
    // Text over a picture (a checkerboard, a cover) is not measured by colour.
    if (s.backgroundImage === 'none') check(`${label} text`, ratio(over(rgba(s.color), fill), fill));
  };
  for (const input of frame.querySelectorAll('.switch input')) {
    const track = input.parentElement.querySelector('.track');
    const knob = track.querySelector('.knob');
    if (!shown(track)) continue;
    const was = input.checked;
    for (const on of [false, true]) {
      input.checked = on;
      const around = behind(track.parentElement);
      const ts = getComputedStyle(track);
      const t = over(rgba(ts.backgroundColor), around);
      const edge = parseFloat(ts.borderTopWidth) > 0 ? over(rgba(ts.borderTopColor), around) : t;
      const k = over(rgba(getComputedStyle(knob).backgroundColor), t);
      const name = `switch "${input.getAttribute('aria-label')}" ${on ? 'on' : 'off'}`;
      check(`${name} track`, Math.max(ratio(edge, around), ratio(t, around)));
      check(`${name} knob`, ratio(k, t));
    }
    input.checked = was;
  }
  const fields = 'input:not([type=checkbox]):not([type=radio]):not([type=color]):not([type=range]), select, textarea';
  for (const f of frame.querySelectorAll(fields)) if (shown(f) && !f.disabled) edgeAndText('field', f);
  // Segmented choices: the group's edge, the chosen one against the others, and every choice's text.
  for (const group of frame.querySelectorAll('.segmented')) {
    if (!shown(group) || group.getAttribute('aria-disabled') === 'true') continue;
    const name = `choices "${group.getAttribute('aria-label')}"`;
    const around = behind(group.parentElement);
    check(`${name} edge`, ratio(over(rgba(getComputedStyle(group).borderTopColor), around), around));
    const labels = [...group.querySelectorAll('label')];
    const fill = (l) => over(rgba(getComputedStyle(l).backgroundColor), behind(group));
    const on = labels.find((l) => l.classList.contains('on'));
    const off = labels.find((l) => !l.classList.contains('on'));
    if (on && off) check(`${name} chosen`, ratio(fill(on), fill(off)));
    for (const l of labels) check(`${name} "${l.textContent.trim()}" text`, ratio(over(rgba(getComputedStyle(l).color), fill(l)), fill(l)), textMinimum);
  }
  // Faders: the track, the cap and the line across the cap.
  for (const fader of frame.querySelectorAll('.fader')) {
    if (!shown(fader)) continue;
    const name = `fader "${fader.getAttribute('aria-label')}"`;
    const around = behind(fader);
    const ts = getComputedStyle(fader.querySelector('.track'));
    check(`${name} track`, ratio(over(rgba(ts.backgroundColor), around), around));
    const cap = fader.querySelector('.cap');
    const cs = getComputedStyle(cap);
    const capFill = over(rgba(cs.backgroundColor), around);
    check(`${name} cap`, Math.max(ratio(over(rgba(cs.borderTopColor), around), around), ratio(capFill, around)));
    check(`${name} cap line`, ratio(over(rgba(getComputedStyle(cap, '::after').backgroundColor), capFill), capFill));
  }
  // The texts of a tile against its colour, dimmed parts as they are dimmed.
  for (const tile of frame.querySelectorAll('[data-testid=cart-tile]')) {
    if (!shown(tile)) continue;
    const bg = behind(tile);
    for (const [part, sel] of [['title', '.title .label'], ['artist', '.artist'], ['countdown', '[data-testid=countdown]'], ['elapsed', '[data-testid=elapsed]'], ['total', '.total']]) {
      const el = tile.querySelector(sel);
      if (!el || !el.textContent.trim()) continue;
      // The red artist line is the fixed mark of a cart that cannot play.
      if (part === 'artist' && tile.classList.contains('unplayable')) continue;
      const c = rgba(getComputedStyle(el).color);
      for (let e = el; e && e !== tile.parentElement; e = e.parentElement) c[3] *= parseFloat(getComputedStyle(e).opacity);
      check(`tile "${tile.dataset.cardId}" ${part}`, ratio(over(c, bg), bg));
    }
  }
  for (const b of frame.querySelectorAll('button')) {
    if (!shown(b) || b.disabled || b.closest('.switch')) continue;
    const s = getComputedStyle(b);
    const around = behind(b.parentElement);
    // A tile's small buttons are their glyphs, on the tile's colour.
    if (b.closest('[data-testid=cart-tile]')) {
      const plate = over(rgba(s.backgroundColor), around);
      check(`tile button "${b.dataset.testid}" glyph`, ratio(over(rgba(s.color), plate), plate));
      continue;
    }
    const boxed = rgba(s.backgroundColor)[3] > 0 || (parseFloat(s.borderTopWidth) > 0 && rgba(s.borderTopColor)[3] > 0);
    // A bare icon or link button is its glyph: the glyph stands out from the surface.
    if (boxed) edgeAndText('button', b);
    else check(`button "${(b.textContent || b.getAttribute('aria-label') || '').trim().slice(0, 20)}" glyph`, ratio(over(rgba(s.color), around), around));
  }
  return fails;
}

export function contrastTests(ctx) {
  const { open } = pageOpener(ctx);
  return [
    [
      'switches, buttons and fields stand out at least 3:1 in all 17 themes, light and dark',
      async () => {
        const page = await open('en');
        await page.click('[data-testid=theme-picker]');
        const themes = await page.$$eval('[role=listbox] [role=option]', (os) => os.map((o) => o.dataset.value));
        await page.keyboard.press('Escape');
        assert(themes.length === 17, `17 themes, got ${themes.length}`);
        // The colours are measured settled, not halfway through a fade.
        await page.addStyleTag({ content: '*, *::before, *::after { transition: none !important; }' });
        const config = '[data-testid=config-drawer]';
        await fromMenu(page, 4);
        await page.waitForSelector(config);
        const problems = new Set();
        for (const tab of await page.$$eval(`${config} [role=tab]`, (ts) => ts.map((t) => t.dataset.tab))) {
          await page.click(`${config} [role=tab][data-tab=${tab}]`);
          await page.waitForTimeout(100);
          for (const theme of themes) {
            for (const mode of ['light', 'dark']) {
              await page.evaluate(([t, m]) => Object.assign(document.documentElement.dataset, { theme: t, mode: m }), [theme, mode]);
              for (const p of await page.evaluate(controlContrast, { frameSelector: config, minimum: 3, textMinimum: 4.5 })) problems.add(`${theme}/${mode} ${tab}: ${p}`);
            }
          }
        }
        for (const [what, frame, openIt] of [
          ['cart editor', '[data-testid=cart-edit-drawer]', () => page.click('[data-testid=cart-tile][data-card-id=k1] [data-testid=cart-edit]')],
          ['feedback', '[data-testid=feedback-drawer]', () => fromMenu(page, 3)],
          ['import', '[data-testid=import-drawer]', () => page.click('[data-testid=import-button]')],
        ]) {
          await page.keyboard.press('Escape');
          await openIt();
          await page.waitForSelector(frame);
          await page.waitForTimeout(300);
          for (const theme of themes) {
            for (const mode of ['light', 'dark']) {
              await page.evaluate(([t, m]) => Object.assign(document.documentElement.dataset, { theme: t, mode: m }), [theme, mode]);
              for (const p of await page.evaluate(controlContrast, { frameSelector: frame, minimum: 3 })) problems.add(`${theme}/${mode} ${what}: ${p}`);
            }
          }
        }
        const list = [...problems];
        assert(list.length === 0, `${list.length} problem(s):\n      ${list.slice(0, 40).join('\n      ')}`);
      },
    ],
    [
      'the toolbar, the mixer, the list headers and the tile texts on every list colour stand out in all 17 themes, light and dark',
      async () => {
        const page = await open('en');
        // One list for each colour of the palette, each with a cart, and a cart whose file is missing.
        await page.setViewportSize({ width: 2600, height: 800 });
        const colours = ['#ef4444', '#f97316', '#eab308', '#22c55e', '#06b6d4', '#3b82f6', '#8b5cf6', '#ec4899'];
        const board = {
          columns: colours.map((_, i) => ({ id: `p${i}`, name: `Palette ${i + 1}` })),
          cards: colours.map((_, i) => ({ id: `t${i}`, label: `Tile ${i + 1}`, column: `p${i}`, artist: 'Artist', filePath: `/a/t${i}.mp3`, durationMs: 61_000, position: 1000, exists: true })),
        };
        board.cards.push({ id: 'gone', label: 'Gone', column: 'p0', artist: '', filePath: '/a/gone.mp3', durationMs: 1000, position: 2000, exists: false });
        await page.evaluate((b) => window.__emit('board', b), board);
        await page.waitForFunction(() => document.querySelectorAll('[data-testid=cart-tile]').length === 9);
        const tileColours = await page.$$eval('[data-testid=cart-tile]:not(.unplayable)', (ts) => new Set(ts.map((t) => getComputedStyle(t).backgroundColor)).size);
        assert(tileColours === 8, `eight tile colours, got ${tileColours}`);
        await page.click('[data-testid=mixer-toggle]');
        await page.waitForSelector('[data-testid=mixer] .strip');
        await page.addStyleTag({ content: '*, *::before, *::after { transition: none !important; }' });
        await page.click('[data-testid=theme-picker]');
        const themes = await page.$$eval('[role=listbox] [role=option]', (os) => os.map((o) => o.dataset.value));
        await page.keyboard.press('Escape');
        const problems = new Set();
        for (const locked of [false, true]) {
          if (locked) await page.evaluate(() => window.__emit('locked', true));
          await page.waitForSelector(`[data-testid=board-lock][aria-pressed=${locked}]`);
          // Stop All is measured as it shows with a cart on air.
          await page.$eval('[data-testid=stop-all]', (b) => (b.disabled = false));
          for (const theme of themes) {
            for (const mode of ['light', 'dark']) {
              await page.evaluate(([t, m]) => Object.assign(document.documentElement.dataset, { theme: t, mode: m }), [theme, mode]);
              for (const [what, frame] of [['toolbar', '.toolbar'], ['board', '.pn-board'], ['mixer', '[data-testid=mixer]']]) {
                for (const p of await page.evaluate(controlContrast, { frameSelector: frame, minimum: 3 })) problems.add(`${theme}/${mode} ${what}${locked ? ' (locked)' : ''}: ${p}`);
              }
            }
          }
        }
        // One line per failing part, with the modes it fails in and its worst ratio.
        const byPart = new Map();
        for (const p of problems) {
          const [, modeName, part, value] = p.match(/^(\S+) (.*) ([\d.]+):1$/);
          const seen = byPart.get(part) ?? { modes: [], worst: Infinity };
          seen.modes.push(modeName);
          seen.worst = Math.min(seen.worst, Number(value));
          byPart.set(part, seen);
        }
        const lines = [...byPart].map(([part, { modes, worst }]) => `${part} ${worst}:1 in ${modes.length} (${modes.slice(0, 3).join(', ')}…)`);
        assert(lines.length === 0, `${problems.size} problem(s): ${lines.join(' | ')}`);
      },
    ],
  ];
}
