// The cart editor's form: the texts and the colour the operator is editing.
// The file's colour is read in the background and may arrive after the editor
// opened; such a late answer fills only the fields the operator has not
// touched, so nothing typed is ever replaced behind the operator's back.

export interface CartEditStart {
  title: string;
  artist: string;
  /** The file's colour as far as it is known: "#rrggbb", or null. */
  colour: string | null;
}

export class CartEditForm {
  title = $state('');
  artist = $state('');
  /** A lower-case "#rrggbb", or null for the list's colour. */
  chosen: string | null = $state(null);
  saving = $state(false);

  #touched = { title: false, artist: false, colour: false };

  /** Opening: every field starts from what is known now. */
  start(from: CartEditStart): void {
    this.#touched = { title: false, artist: false, colour: false };
    this.title = from.title;
    this.artist = from.artist;
    this.chosen = from.colour;
    this.saving = false;
  }

  /** A late answer: only untouched fields take it, and nothing changes while a save runs. */
  refill(from: CartEditStart): void {
    if (this.saving) return;
    if (!this.#touched.title) this.title = from.title;
    if (!this.#touched.artist) this.artist = from.artist;
    if (!this.#touched.colour) this.chosen = from.colour;
  }

  setTitle(value: string): void {
    this.#touched.title = true;
    this.title = value;
  }

  setArtist(value: string): void {
    this.#touched.artist = true;
    this.artist = value;
  }

  choose(colour: string | null): void {
    this.#touched.colour = true;
    this.chosen = colour;
  }
}
