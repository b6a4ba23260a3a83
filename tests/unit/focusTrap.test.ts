import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { focusTrap } from '../../src/lib/focusTrap';

// jsdom lays nothing out; count every connected element as rendered.
beforeEach(() => {
  vi.spyOn(Element.prototype, 'getClientRects').mockImplementation(function (this: Element) {
    return (this.isConnected && !(this as HTMLElement).hidden ? [{}] : []) as unknown as DOMRectList;
  });
});
afterEach(() => {
  vi.restoreAllMocks();
  document.body.innerHTML = '';
});

function drawer(html: string): HTMLElement {
  const el = document.createElement('div');
  el.innerHTML = html;
  document.body.appendChild(el);
  return el;
}

function tab(shift = false) {
  const ev = new KeyboardEvent('keydown', { key: 'Tab', shiftKey: shift, bubbles: true, cancelable: true });
  (document.activeElement ?? document.body).dispatchEvent(ev);
  return ev.defaultPrevented;
}

describe('focus trap', () => {
  it('keeps a lone close button focused on Tab and Shift+Tab', () => {
    const opener = drawer('<button id="menu">menu</button>').querySelector('button')!;
    opener.focus();
    const d = drawer('<p>text</p><button id="close">close</button>');
    const trap = focusTrap(d);
    expect(document.activeElement?.id).toBe('close');
    expect(tab()).toBe(true);
    expect(document.activeElement?.id).toBe('close');
    expect(tab(true)).toBe(true);
    expect(document.activeElement?.id).toBe('close');
    trap.destroy();
    expect(document.activeElement?.id).toBe('menu');
  });

  it('wraps at both ends, starts on data-autofocus and skips hidden and disabled elements', () => {
    const d = drawer(
      '<button id="a">a</button><input id="b" data-autofocus><button disabled>x</button><button hidden>h</button><a id="c" href="#">c</a>',
    );
    const trap = focusTrap(d);
    expect(document.activeElement?.id).toBe('b');
    (d.querySelector('#c') as HTMLElement).focus();
    expect(tab()).toBe(true);
    expect(document.activeElement?.id).toBe('a');
    expect(tab(true)).toBe(true);
    expect(document.activeElement?.id).toBe('c');
    (d.querySelector('#b') as HTMLElement).focus();
    expect(tab()).toBe(false); // the browser moves on by itself
    trap.destroy();
  });

  it('hands the return target on from About to Credits and back to the menu button', () => {
    const menu = drawer('<button id="menu">menu</button>').querySelector('button')!;
    menu.focus();
    const about = drawer('<button id="credits">credits</button>');
    const aboutTrap = focusTrap(about);
    const credits = drawer('<button id="close-credits">close</button>');
    const creditsTrap = focusTrap(credits);
    expect(document.activeElement?.id).toBe('close-credits');
    aboutTrap.destroy();
    about.remove();
    expect(document.activeElement?.id).toBe('close-credits');
    creditsTrap.destroy();
    credits.remove();
    expect(document.activeElement?.id).toBe('menu');
  });

  it('pulls focus back when it wanders outside', () => {
    const outside = drawer('<button id="out">out</button>').querySelector('button')!;
    const d = drawer('<button id="in">in</button>');
    const trap = focusTrap(d);
    outside.focus();
    expect(document.activeElement?.id).toBe('in');
    trap.destroy();
  });
});
