// Keeps keyboard focus inside the topmost open drawer or window, and gives it
// back where it came from when the drawer closes.

const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  'iframe',
  '[contenteditable]:not([contenteditable="false"])',
  '[tabindex]:not([tabindex="-1"])',
].join(',');

interface Trap {
  el: HTMLElement;
  returnTo: Element | null;
  onKey: (e: KeyboardEvent) => void;
  onFocusIn: (e: FocusEvent) => void;
}

const stack: Trap[] = [];

function rendered(el: Element): boolean {
  return el.getClientRects().length > 0;
}

export function focusableIn(el: HTMLElement): HTMLElement[] {
  return Array.from(el.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (e) => rendered(e) && !e.hasAttribute('inert') && !e.closest('[inert]'),
  );
}

function focus(el: HTMLElement) {
  el.focus({ preventScroll: true });
}

function initialFocus(el: HTMLElement) {
  const auto = el.querySelector<HTMLElement>('[data-autofocus]');
  if (auto) return focus(auto);
  const first = focusableIn(el)[0];
  if (first) return focus(first);
  if (!el.hasAttribute('tabindex')) el.setAttribute('tabindex', '-1');
  focus(el);
}

const isTop = (t: Trap) => stack[stack.length - 1] === t;

export function focusTrap(el: HTMLElement): { destroy(): void } {
  const doc = el.ownerDocument;
  const trap: Trap = {
    el,
    returnTo: doc.activeElement,
    onKey(e) {
      if (e.key !== 'Tab' || !isTop(trap)) return;
      const items = focusableIn(el);
      if (items.length === 0) {
        e.preventDefault();
        focus(el);
        return;
      }
      const active = doc.activeElement;
      const outside = !active || !el.contains(active);
      const first = items[0];
      const last = items[items.length - 1];
      if (e.shiftKey) {
        if (outside || active === el || active === first) {
          e.preventDefault();
          focus(last);
        }
      } else if (outside || active === el || active === last) {
        e.preventDefault();
        focus(first);
      }
    },
    onFocusIn(e) {
      if (!isTop(trap)) return;
      const target = e.target as Node | null;
      if (target && !el.contains(target)) initialFocus(el);
    },
  };
  stack.push(trap);
  doc.addEventListener('keydown', trap.onKey, true);
  doc.addEventListener('focusin', trap.onFocusIn);
  initialFocus(el);

  return {
    destroy() {
      doc.removeEventListener('keydown', trap.onKey, true);
      doc.removeEventListener('focusin', trap.onFocusIn);
      const i = stack.indexOf(trap);
      if (i >= 0) stack.splice(i, 1);
      const active = doc.activeElement;
      const heir = active && !el.contains(active) ? stack.find((t) => t.el.contains(active)) : undefined;
      if (heir) {
        heir.returnTo = trap.returnTo;
        return;
      }
      const back = trap.returnTo as HTMLElement | null;
      if (back && back.isConnected && typeof back.focus === 'function') focus(back);
    },
  };
}
