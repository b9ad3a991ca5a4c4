// Settings → Crash reports and diagnostics: the crash reports on this
// device with Send for each, "Save diagnostics…" (a ZIP the user keeps) and
// "Send diagnostics". Nothing is uploaded but by one of the send buttons,
// and while this build has no feedback address both stay disabled with
// that reason.
import { t } from '../i18n';
import { invoke, type CrashReportSummary } from '../ipc';
import { Store } from '../store';
import { askZipSavePath, runOneAction } from './data_maintenance';
import { errorReply, type ErrorReply } from '../i18n/user_errors';

export interface FeedbackEnvironment {
  osVersion: string;
  architecture: string;
  feedbackConfigured?: boolean;
}

export interface DiagnosticEnvironment {
  app_version: string;
  core_version: string;
  platform: string;
  os_version: string;
  webview_version: string;
  abi: string;
  device_model: string;
  locale: string;
}

export interface DiagnosticExportReply {
  output_path: string;
  archive_bytes: number;
}

export type DiagnosticsAction = 'load' | 'save' | 'send_bundle' | `send:${string}`;

export interface DiagnosticsState {
  reports: CrashReportSummary[];
  environment: FeedbackEnvironment | null;
  busy: DiagnosticsAction | null;
  saved: DiagnosticExportReply | null;
  // Report ids sent, and whether the bundle was.
  sent: string[];
  bundleSent: boolean;
  errors: Partial<Record<DiagnosticsAction, ErrorReply>>;
}

// The program's own version (the repository's VERSION file, given by the
// build), as the page's assets are versioned.
declare const __BQ_APP_VERSION__: string;
export const kFrontVersion = __BQ_APP_VERSION__;


// The name the save dialog suggests.
export function diagnosticsFileName(now: Date = new Date()): string {
  return `Brindlequay-diagnostic-${Math.floor(now.getTime() / 1000)}.zip`;
}

// The web engine's version from its user agent ("AppleWebKit/605.1.15").
export function webviewVersion(userAgent: string): string {
  const match = /AppleWebKit\/([\d.]+)/.exec(userAgent);
  return match ? match[1] : 'unknown';
}

export function diagnosticEnvironment(env: FeedbackEnvironment, userAgent: string, locale: string): DiagnosticEnvironment {
  return {
    app_version: kFrontVersion,
    core_version: kFrontVersion,
    platform: 'linux',
    os_version: env.osVersion,
    webview_version: webviewVersion(userAgent),
    abi: env.architecture,
    device_model: env.architecture,
    locale,
  };
}

export class DiagnosticsController {
  readonly ui = new Store<DiagnosticsState>({
    reports: [],
    environment: null,
    busy: null,
    saved: null,
    sent: [],
    bundleSent: false,
    errors: {},
  });

  private setError(action: DiagnosticsAction, error: ErrorReply | undefined): void {
    this.ui.set({ errors: { ...this.ui.get().errors, [action]: error } });
  }

  private run(action: DiagnosticsAction, body: () => Promise<Partial<DiagnosticsState>>): Promise<void> {
    return runOneAction(this.ui, action, body);
  }

  load(): Promise<void> {
    return this.run('load', async () => ({
      reports: await invoke('list_crash_reports'),
      environment: (await invoke('feedback_environment')) as FeedbackEnvironment,
    }));
  }

  // Why the send buttons are disabled, or null when they may be used.
  sendBlockedReason(): string | null {
    const env = this.ui.get().environment;
    if (!env) return null;
    return env.feedbackConfigured === false ? t('settings.diagnostics.not_configured') : null;
  }

  private environment(): DiagnosticEnvironment {
    const env = this.ui.get().environment ?? { osVersion: '', architecture: '' };
    const nav = globalThis.navigator as Navigator | undefined;
    return diagnosticEnvironment(env, nav?.userAgent ?? '', nav?.language || 'en');
  }

  async save(now: Date = new Date()): Promise<void> {
    if (this.ui.get().busy) return;
    let path: string | null;
    try {
      path = await askZipSavePath(t('settings.diagnostics.save_title'), diagnosticsFileName(now));
    } catch (err) {
      this.setError('save', errorReply(err));
      return;
    }
    if (!path) return;
    await this.run('save', async () => ({
      saved: (await invoke('diagnostic_export', { outputPath: path, environment: this.environment() })) as DiagnosticExportReply,
    }));
  }

  sendReport(id: string): Promise<void> {
    return this.run(`send:${id}`, async () => {
      await invoke('send_crash_report', { reportId: id });
      return { sent: [...this.ui.get().sent.filter((s) => s !== id), id] };
    });
  }

  sendBundle(): Promise<void> {
    return this.run('send_bundle', async () => {
      await invoke('send_diagnostic_report', { environment: this.environment() });
      return { bundleSent: true };
    });
  }
}
