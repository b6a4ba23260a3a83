// Runs a callback once when an element first comes near the visible part of
// the page. Tiles read their file's cover and colour only then, so a board of
// thousands of carts does not ask for thousands of files at once.

const pending = new Map<Element, () => void>();
let observer: IntersectionObserver | null = null;

function ensureObserver(): IntersectionObserver | null {
  if (typeof IntersectionObserver === 'undefined') return null;
  return (observer ??= new IntersectionObserver(
    (entries) => {
      for (const e of entries) {
        if (!e.isIntersecting) continue;
        const cb = pending.get(e.target);
        pending.delete(e.target);
        observer?.unobserve(e.target);
        cb?.();
      }
    },
    { rootMargin: '300px' },
  ));
}

/** Svelte action: `use:nearView={callback}`. */
export function nearView(el: Element, callback: () => void) {
  const io = ensureObserver();
  if (!io) {
    callback();
    return {};
  }
  pending.set(el, () => callback());
  io.observe(el);
  return {
    update(next: () => void) {
      if (pending.has(el)) pending.set(el, () => next());
    },
    destroy() {
      pending.delete(el);
      io.unobserve(el);
    },
  };
}
