// Settings → About and updates: the program's version, the update check
// (no update, or the newer release with its page and, where it may be
// installed from here, an Install button) and the install with its
// progress, which can be cancelled until it is preparing the package.
import { invoke, kChannelEvent, listen } from '../ipc';
import { Store } from '../store';
import { errorReply, userErrorText, type ErrorReply } from '../i18n/user_errors';

export interface LinuxUpdate {
  version: string;
  build: number | null;
  sha256: string | null;
  size: number | null;
  inApp: boolean;
}

export interface LinuxUpdateCheck {
  shareUrl: string | null;
  release: LinuxUpdate | null;
}

export type LinuxUpdateProgress = { phase: 'downloading'; downloaded: number; total: number } | { phase: 'preparing' };

// What the back end answers while this build has no update service.
export const kNotConfiguredCode = 'not_configured_in_this_build';

export interface AboutUpdatesState {
  version: string | null;
  checking: boolean;
  // The last check's answer; null before any.
  check: LinuxUpdateCheck | null;
  checkError: ErrorReply | null;
  // Set once the back end said this build cannot check.
  unavailable: string | null;
  installing: boolean;
  progress: LinuxUpdateProgress | null;
  installed: 'done' | 'cancelled' | null;
  installError: ErrorReply | null;
}


function newRequestId(): string {
  const bytes = new Uint8Array(8);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

export class AboutUpdatesController {
  readonly ui = new Store<AboutUpdatesState>({
    version: null,
    checking: false,
    check: null,
    checkError: null,
    unavailable: null,
    installing: false,
    progress: null,
    installed: null,
    installError: null,
  });
  private requestId: string | null = null;
  private cancelled = false;

  async loadVersion(): Promise<void> {
    try {
      this.ui.set({ version: String(await invoke('plugin:app|version')) });
    } catch {
      this.ui.set({ version: null });
    }
  }

  async check(): Promise<void> {
    const s = this.ui.get();
    if (s.checking || s.installing || s.unavailable) return;
    this.ui.set({ checking: true, checkError: null, installed: null, installError: null });
    try {
      const check = (await invoke('linux_update_check')) as LinuxUpdateCheck;
      this.ui.set({ checking: false, check });
    } catch (err) {
      const reply = errorReply(err);
      if (reply.code === kNotConfiguredCode) this.ui.set({ checking: false, unavailable: userErrorText(reply) });
      else this.ui.set({ checking: false, checkError: reply });
    }
  }

  async install(): Promise<void> {
    const s = this.ui.get();
    const release = s.check?.release;
    if (s.installing || !release || !release.inApp || release.build === null) return;
    const requestId = newRequestId();
    const channel = `linux-update-${requestId}`;
    this.requestId = requestId;
    this.cancelled = false;
    this.ui.set({ installing: true, progress: null, installed: null, installError: null });
    const stop = listen(kChannelEvent, (payload) => {
      const p = payload as { channel: string; message: LinuxUpdateProgress };
      if (p.channel === channel && this.requestId === requestId) this.ui.set({ progress: p.message });
    });
    try {
      await invoke('linux_update_install', { requestId, build: release.build, progress: { channel } });
      this.ui.set({ installing: false, progress: null, installed: this.cancelled ? 'cancelled' : 'done' });
    } catch (err) {
      this.ui.set({ installing: false, progress: null, installError: errorReply(err) });
    } finally {
      stop();
      this.requestId = null;
    }
  }

  // Only while the download runs: once preparing, the install goes on.
  canCancel(): boolean {
    const s = this.ui.get();
    return s.installing && s.progress?.phase !== 'preparing';
  }

  async cancel(): Promise<void> {
    if (!this.requestId || !this.canCancel()) return;
    this.cancelled = true;
    await invoke('linux_update_cancel', { requestId: this.requestId });
  }

  openReleasePage(): void {
    const url = this.ui.get().check?.shareUrl;
    if (url) void invoke('plugin:opener|open_url', { url }).catch(() => {});
  }
}
