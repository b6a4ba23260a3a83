// The page's start-up sequence: each step runs once, in order; a failing step
// is logged and skipped so the page always opens.

export interface StartupStep {
  name: string;
  /** Splash progress once the step has ended; none for steps without a bar position. */
  progress?: number;
  run: () => unknown;
}

export interface RunOptions {
  setProgress: (value: number) => void;
  /** Added to the warning of a failed step (the first start-up only). */
  hint?: string;
  warn?: (...args: unknown[]) => void;
}

export const OUTSIDE_SHELL_HINT = ' (is the page running outside the desktop shell?)';

export async function runStep(step: StartupStep, opts: RunOptions): Promise<void> {
  try {
    await step.run();
  } catch (err) {
    (opts.warn ?? console.warn)(`startup: ${step.name} failed${opts.hint ?? ''}`, err);
  }
  // Where start-up spends its time, for the browser's own timeline and the benchmarks.
  globalThis.performance?.mark?.(`startup ${step.name}`);
  if (step.progress !== undefined) opts.setProgress(step.progress);
}

export async function runSteps(steps: readonly StartupStep[], opts: RunOptions): Promise<void> {
  for (const step of steps) await runStep(step, opts);
}

/** Runs `fn` at most once; later calls give the first call's promise. */
export function once(fn: () => Promise<void>): () => Promise<void> {
  let started: Promise<void> | null = null;
  return () => (started ??= fn());
}
