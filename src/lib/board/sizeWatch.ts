// One size observer for every element that wants to know when it is resized:
// a board of thousands of tiles must not make thousands of observers.

const callbacks = new Map<Element, (entry: ResizeObserverEntry) => void>();
let observer: ResizeObserver | null = null;

/** Calls `onResize` after layout whenever the element's size changes, and once when it is first laid out. */
export function watchSize(el: Element, onResize: (entry: ResizeObserverEntry) => void): () => void {
  if (typeof ResizeObserver === 'undefined') return () => {};
  observer ??= new ResizeObserver((entries) => {
    for (const e of entries) callbacks.get(e.target)?.(e);
  });
  callbacks.set(el, onResize);
  observer.observe(el);
  return () => {
    if (callbacks.get(el) !== onResize) return;
    callbacks.delete(el);
    observer?.unobserve(el);
  };
}
