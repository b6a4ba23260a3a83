export type ToastKind = 'info' | 'success' | 'error';

export interface Toast {
  id: number;
  msg: string;
  kind: ToastKind;
}

export const DEFAULT_TOAST_MS = 3500;

/** Shows a message for `duration` ms; toasts cannot be dismissed by hand. */
export type ShowToast = (msg: string, kind?: ToastKind, duration?: number) => void;

/** Every toast still on screen, oldest first. */
export class ToastStore {
  toasts: Toast[] = $state([]);
  #counter = 0;

  readonly show: ShowToast = (msg, kind = 'info', duration = DEFAULT_TOAST_MS) => {
    const id = ++this.#counter;
    this.toasts.push({ id, msg: String(msg), kind });
    setTimeout(() => {
      const i = this.toasts.findIndex((t) => t.id === id);
      if (i >= 0) this.toasts.splice(i, 1);
    }, duration);
  };
}
