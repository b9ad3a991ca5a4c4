// Settings → Sync, the two drives: sign in through the browser, cancel a
// sign-in that waits, disconnect, and the stored account. A start only
// opens the browser; the outcome arrives as one of the four sign-in
// events, which also end the waiting state.
import {
  invoke,
  kGoogleDriveAuthCompletedEvent,
  kGoogleDriveAuthFailedEvent,
  kOneDriveAuthCompletedEvent,
  kOneDriveAuthFailedEvent,
  listen,
} from '../ipc';
import type { GoogleDriveConnectionStatus, OneDriveConnectionStatus } from '../ipc';
import { Store } from '../store';
import { userErrorText } from '../i18n/user_errors';

export type DriveId = 'google_drive' | 'one_drive';
export const kDrives: DriveId[] = ['google_drive', 'one_drive'];

export interface DriveState {
  status: GoogleDriveConnectionStatus | OneDriveConnectionStatus | null;
  // A sign-in was started and no event has ended it yet.
  waiting: boolean;
  busy: boolean;
  error: string | null;
}

export type DriveSignInState = Record<DriveId, DriveState>;

const kIdle: DriveState = { status: null, waiting: false, busy: false, error: null };

// The name an account is shown by.
export function driveAccountLabel(status: DriveState['status']): string | null {
  if (!status?.connected) return null;
  const email = 'email' in status ? status.email : null;
  const upn = 'user_principal_name' in status ? status.user_principal_name : null;
  return email || upn || status.display_name || status.account_id;
}

export class DriveSignInController {
  readonly ui = new Store<DriveSignInState>({ google_drive: kIdle, one_drive: kIdle });
  private unlisten: Array<() => void> = [];

  // `onSignedIn` runs after a sign-in selected the drive for sync.
  constructor(private readonly onSignedIn: () => void = () => {}) {}

  private patch(drive: DriveId, patch: Partial<DriveState>): void {
    this.ui.set({ [drive]: { ...this.ui.get()[drive], ...patch } } as Partial<DriveSignInState>);
  }

  async open(): Promise<void> {
    if (!this.unlisten.length) {
      const done = (drive: DriveId) => (status: GoogleDriveConnectionStatus | OneDriveConnectionStatus) => {
        this.patch(drive, { status, waiting: false, error: null });
        this.onSignedIn();
      };
      // The event carries the back end's text, for the log.
      const failed = (drive: DriveId) => (text: string) => this.patch(drive, { waiting: false, error: userErrorText(String(text)) });
      this.unlisten.push(
        listen(kGoogleDriveAuthCompletedEvent, done('google_drive')),
        listen(kOneDriveAuthCompletedEvent, done('one_drive')),
        listen(kGoogleDriveAuthFailedEvent, failed('google_drive')),
        listen(kOneDriveAuthFailedEvent, failed('one_drive')),
      );
    }
    await Promise.all(kDrives.map((drive) => this.refresh(drive)));
  }

  close(): void {
    for (const stop of this.unlisten.splice(0)) stop();
  }

  async refresh(drive: DriveId): Promise<void> {
    try {
      const status =
        drive === 'google_drive' ? await invoke('get_google_drive_connection_status') : await invoke('get_onedrive_connection_status');
      this.patch(drive, { status });
    } catch (err) {
      this.patch(drive, { status: null, error: userErrorText(err) });
    }
  }

  async signIn(drive: DriveId): Promise<void> {
    this.patch(drive, { busy: true, error: null });
    try {
      await invoke(drive === 'google_drive' ? 'begin_google_drive_auth' : 'begin_onedrive_auth');
      this.patch(drive, { waiting: true });
    } catch (err) {
      this.patch(drive, { error: userErrorText(err) });
    } finally {
      this.patch(drive, { busy: false });
    }
  }

  async cancel(drive: DriveId): Promise<void> {
    try {
      await invoke('cancel_cloud_provider_auth', { presetId: drive });
      this.patch(drive, { waiting: false });
    } catch (err) {
      this.patch(drive, { error: userErrorText(err) });
    }
  }

  async disconnect(drive: DriveId): Promise<void> {
    this.patch(drive, { busy: true, error: null });
    try {
      await invoke(drive === 'google_drive' ? 'disconnect_google_drive' : 'disconnect_onedrive');
      this.patch(drive, { waiting: false });
      await this.refresh(drive);
      this.onSignedIn();
    } catch (err) {
      this.patch(drive, { error: userErrorText(err) });
    } finally {
      this.patch(drive, { busy: false });
    }
  }
}
