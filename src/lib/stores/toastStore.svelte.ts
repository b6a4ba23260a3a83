export type ToastKind = 'info' | 'success' | 'error';

export interface Toast {
  id: number;
  msg: string;
  kind: ToastKind;
}

export const DEFAULT_TOAST_MS = 3500;

let counter = 0;

/** Every toast still on screen, oldest first. */
export const toastStore: { toasts: Toast[] } = $state({ toasts: [] });

/** Shows a message for `duration` ms; toasts cannot be dismissed by hand. */
export function toast(msg: string, kind: ToastKind = 'info', duration: number = DEFAULT_TOAST_MS): void {
  const id = ++counter;
  toastStore.toasts.push({ id, msg: String(msg), kind });
  setTimeout(() => {
    const i = toastStore.toasts.findIndex((t) => t.id === id);
    if (i >= 0) toastStore.toasts.splice(i, 1);
  }, duration);
}
