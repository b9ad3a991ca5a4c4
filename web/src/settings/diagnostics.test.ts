import { describe, expect, it } from 'vitest';
import { scriptedBackEnd, useFakeTimersAndNoBridgeAfter } from '../ipc/controller_test_support';
import { DiagnosticsController, diagnosticEnvironment, diagnosticsFileName, webviewVersion } from './diagnostics';

const backEnd = scriptedBackEnd;

useFakeTimersAndNoBridgeAfter();

const report = { id: 'linux-1700000000', occurredAtMs: 1700000000000, summary: 'Panic: boom', appVersion: '1.9.3' };

describe('diagnostics helpers', () => {
  it('names the file by Unix seconds and fills the environment from the back end and the page', () => {
    expect(diagnosticsFileName(new Date(1700000000999))).toBe('Brindlequay-diagnostic-1700000000.zip');
    expect(webviewVersion('Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)')).toBe('605.1.15');
    expect(webviewVersion('curl/8')).toBe('unknown');
    const env = diagnosticEnvironment({ osVersion: 'Debian 12', architecture: 'x86_64' }, 'AppleWebKit/1.2', 'en-GB');
    expect(Object.keys(env)).toEqual(['app_version', 'core_version', 'platform', 'os_version', 'webview_version', 'abi', 'device_model', 'locale']);
    expect(env).toMatchObject({ os_version: 'Debian 12', device_model: 'x86_64', webview_version: '1.2', locale: 'en-GB' });
  });
});

describe('the diagnostics controller', () => {
  it('lists the reports and keeps the send buttons disabled with the reason while unconfigured', async () => {
    const calls = backEnd({
      list_crash_reports: [report],
      feedback_environment: { osVersion: 'Debian 12', architecture: 'x86_64', feedbackConfigured: false },
    });
    const c = new DiagnosticsController();
    await c.load();
    expect(c.ui.get().reports).toEqual([report]);
    expect(c.sendBlockedReason()).toBe('Sending is not configured in this build.');
    // Loading uploads nothing.
    expect(calls.map(([cmd]) => cmd)).toEqual(['list_crash_reports', 'feedback_environment']);
  });

  it('saves to the chosen path, sends only on request and shows refusals in words', async () => {
    const calls = backEnd({
      list_crash_reports: [report],
      feedback_environment: { osVersion: 'Debian 12', architecture: 'x86_64', feedbackConfigured: true },
      'plugin:dialog|save': '/x/d.zip',
      diagnostic_export: { output_path: '/x/d.zip', archive_bytes: 900 },
      send_crash_report: 'ok',
      send_diagnostic_report: async () => {
        throw { code: 'unexpected', message: 'HTTP 503' };
      },
    });
    const c = new DiagnosticsController();
    await c.load();
    expect(c.sendBlockedReason()).toBeNull();
    await c.save(new Date(1700000000000));
    expect(calls[2][1]).toMatchObject({ defaultPath: 'Brindlequay-diagnostic-1700000000.zip' });
    expect(calls[3][0]).toBe('diagnostic_export');
    expect(calls[3][1]).toMatchObject({ outputPath: '/x/d.zip', environment: { os_version: 'Debian 12', abi: 'x86_64' } });
    expect(c.ui.get().saved).toEqual({ output_path: '/x/d.zip', archive_bytes: 900 });
    await c.sendReport(report.id);
    expect(calls[4]).toEqual(['send_crash_report', { reportId: report.id }]);
    expect(c.ui.get().sent).toEqual([report.id]);
    await c.sendBundle();
    expect(c.ui.get().errors.send_bundle).toMatchObject({ code: 'unexpected', message: 'HTTP 503' });
    expect(c.ui.get().bundleSent).toBe(false);
  });
});
