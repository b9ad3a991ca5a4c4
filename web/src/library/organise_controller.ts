// An AI organisation of the library, as the dialog runs it: the request,
// the progress of the run, the preview with the user's ticks, and the apply
// of the ticked changes. The preview changes nothing; only the apply does,
// and the back end checks the ticked changes against the library again.
import { invoke, kLibraryOrganizeProgressEvent, listen } from '../ipc';
import { Store } from '../store';
import { applyRequest, initialTicks, promptLength } from './organise_diff';
import { kMaxPromptChars, type LibraryOrganizeApplyReply, type LibraryOrganizePreview, type LibraryOrganizeProgress } from './organise_records';
import { userErrorText } from '../i18n/user_errors';

export interface OrganiseState {
  open: boolean;
  prompt: string;
  // The run under way, or the one whose preview is shown.
  runId: string | null;
  running: boolean;
  progress: LibraryOrganizeProgress[];
  preview: LibraryOrganizePreview | null;
  // One tick per change of the preview, by position.
  ticked: boolean[];
  // The error that ended the run.
  error: string | null;
  applying: boolean;
  // The error of a refused apply (a stale preview among them).
  applyError: string | null;
  result: LibraryOrganizeApplyReply | null;
}

const kClosed: OrganiseState = {
  open: false,
  prompt: '',
  runId: null,
  running: false,
  progress: [],
  preview: null,
  ticked: [],
  error: null,
  applying: false,
  applyError: null,
  result: null,
};


export function promptFits(prompt: string): boolean {
  const n = promptLength(prompt);
  return n > 0 && n <= kMaxPromptChars;
}

export class OrganiseController {
  readonly ui = new Store<OrganiseState>(kClosed);
  private stopListening: (() => void) | null = null;

  constructor(private readonly newRunId: () => string = () => globalThis.crypto.randomUUID()) {}

  open(): void {
    if (this.ui.get().open) return;
    this.ui.set({ ...kClosed, open: true, prompt: this.ui.get().prompt });
  }

  // Closing forgets the run: a reply or event that comes later is dropped.
  close(): void {
    this.stop();
    this.ui.set({ ...kClosed, prompt: this.ui.get().prompt });
  }

  setPrompt(prompt: string): void {
    this.ui.set({ prompt });
  }

  toggle(index: number, on: boolean): void {
    const ticked = this.ui.get().ticked.slice();
    if (index < 0 || index >= ticked.length) return;
    ticked[index] = on;
    this.ui.set({ ticked });
  }

  // Runs the request; the events of this run (by its id) show as progress
  // until the preview arrives, whose own list of events then stands.
  async run(): Promise<void> {
    const state = this.ui.get();
    if (!state.open || state.running || state.applying || !promptFits(state.prompt)) return;
    this.stop();
    const runId = this.newRunId();
    this.ui.set({ runId, running: true, progress: [], preview: null, ticked: [], error: null, applyError: null, result: null });
    this.stopListening = listen(kLibraryOrganizeProgressEvent, (event) => {
      const now = this.ui.get();
      if (!now.running || now.runId !== runId || event?.run_id !== runId) return;
      this.ui.set({ progress: [...now.progress, event] });
    });
    let preview: LibraryOrganizePreview | null = null;
    let error: string | null = null;
    try {
      preview = await invoke('preview_library_organization', { request: { prompt: state.prompt, run_id: runId } });
    } catch (err) {
      error = userErrorText(err);
    }
    if (this.ui.get().runId !== runId) return;
    this.stop();
    if (preview) {
      this.ui.set({
        running: false,
        preview,
        progress: preview.progress_events ?? this.ui.get().progress,
        ticked: initialTicks(preview.changes ?? []),
      });
    } else {
      this.ui.set({ running: false, error });
    }
  }

  // Applies the ticked changes. The preview stays: a second apply of the
  // same changes is checked again and refused when it no longer fits.
  async apply(): Promise<void> {
    const state = this.ui.get();
    if (!state.preview || state.running || state.applying) return;
    const request = applyRequest(state.preview.changes, state.ticked);
    if (!request.changes.length) return;
    const runId = state.runId;
    this.ui.set({ applying: true, applyError: null, result: null });
    try {
      const result = await invoke('apply_library_organization', { request });
      if (this.ui.get().runId === runId) this.ui.set({ applying: false, result });
    } catch (err) {
      if (this.ui.get().runId === runId) this.ui.set({ applying: false, applyError: userErrorText(err) });
    }
  }

  private stop(): void {
    this.stopListening?.();
    this.stopListening = null;
  }
}

export const organise = new OrganiseController();
