// The edit of one text field over a stored value. While the field has the
// focus it shows what the user typed: a stored value that arrives meanwhile
// (the reply to the field's own save, another window's change) never
// replaces it. The text is saved after a pause in typing (when the field
// asks for that), on Enter and when the field is left; once left, the field
// shows the stored value again as soon as its save has been re-read. A
// refused save keeps the typed text in the field, beside the error.

export interface FieldEditOptions {
  // Stores the text; false (or a rejection) when the back end refused it.
  save: (text: string) => Promise<boolean>;
  // Typing that stops this long saves what was typed; null saves only on
  // Enter and on leaving the field.
  pauseMs: number | null;
  // A field that never shows the stored value (a secret, or a name to add):
  // it holds only what is being typed, an empty one stores nothing, and a
  // stored text empties it.
  blank?: boolean;
  // The view draws the field again.
  onChange: () => void;
  timers?: { set: (run: () => void, ms: number) => unknown; clear: (handle: unknown) => void };
}

const kTimers = { set: (run: () => void, ms: number): unknown => setTimeout(run, ms), clear: (h: unknown) => clearTimeout(h as ReturnType<typeof setTimeout>) };

export class FieldEdit {
  private draft: string | null = null;
  private focused = false;
  private stored = '';
  private saving = 0;
  // The text of the save on its way, which a second Enter or leave does not send again.
  private sending: string | null = null;
  private timer: unknown = null;
  private readonly timers: NonNullable<FieldEditOptions['timers']>;

  constructor(private readonly options: FieldEditOptions) {
    this.timers = options.timers ?? kTimers;
  }

  // The text to show over the stored value `stored`, called on each draw.
  show(stored: string): string {
    if (stored !== this.stored) {
      this.stored = stored;
      // A value re-read after the field was left and its saves settled
      // replaces what was typed; while the user types it waits.
      if (!this.focused && this.saving === 0) this.draft = null;
    }
    return this.draft ?? (this.options.blank ? '' : stored);
  }

  // Whether what the field shows is not stored (typed, or refused).
  get unsaved(): boolean {
    return this.draft !== null && this.draft.trim() !== (this.options.blank ? '' : this.stored);
  }

  focus(): void {
    this.focused = true;
  }

  input(text: string): void {
    this.draft = text;
    this.cancelPause();
    const pause = this.options.pauseMs;
    if (pause !== null && !this.options.blank) this.timer = this.timers.set(() => void this.commit(), pause);
    this.options.onChange();
  }

  // Enter: saves now and keeps the focus.
  enter(): Promise<void> {
    return this.commit();
  }

  // The field is left (or taken away): what was typed is saved.
  blur(): Promise<void> {
    this.focused = false;
    const done = this.commit();
    this.options.onChange();
    return done;
  }

  private cancelPause(): void {
    if (this.timer !== null) this.timers.clear(this.timer);
    this.timer = null;
  }

  private async commit(): Promise<void> {
    this.cancelPause();
    if (this.draft === null) return;
    const text = this.draft.trim();
    if (this.options.blank ? text === '' : text === this.stored) {
      if (!this.focused) this.draft = null;
      this.options.onChange();
      return;
    }
    if (this.saving > 0 && this.sending === text) return;
    this.saving++;
    this.sending = text;
    let ok = false;
    try {
      ok = await this.options.save(text);
    } catch {
      ok = false;
    }
    if (--this.saving === 0) this.sending = null;
    // Stored: an unfocused field (or a blank one, which never shows it) shows
    // the stored value from now on; a field still being typed in keeps its
    // text, and a refused one keeps it beside the error.
    if (ok && this.saving === 0 && this.draft !== null && this.draft.trim() === text && (!this.focused || this.options.blank)) this.draft = null;
    this.options.onChange();
  }
}
