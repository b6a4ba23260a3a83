// A store's event listeners, ended together when the page tears down.

export class Subscriptions {
  #stops: (() => void)[] = [];
  #ended = false;

  /** Keeps the unsubscribe a listener's promise gives; a listener that arrives after the end is stopped at once. */
  async add(subscribed: Promise<unknown>): Promise<void> {
    const stop = await subscribed;
    if (typeof stop !== 'function') return;
    if (this.#ended) stop();
    else this.#stops.push(stop as () => void);
  }

  /** Stops every listener kept so far and every one still to come. */
  end(): void {
    this.#ended = true;
    for (const stop of this.#stops.splice(0)) stop();
  }
}
