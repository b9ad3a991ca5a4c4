import { describe, expect, it } from 'vitest';
import { flush, useFakeTimersAndNoBridgeAfter } from '../ipc/controller_test_support';
import { CommandError, kChannelEvent, setBridge, type Bridge } from '../ipc';
import { AboutUpdatesController, type LinuxUpdateCheck } from './about_updates';

useFakeTimersAndNoBridgeAfter();

// A back end that holds the install open until the test ends it, and sends
// channel messages as the shell does.
function backEnd(replies: Record<string, unknown>) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const listeners = new Set<(m: { event: string; payload: unknown }) => void>();
  let endInstall: ((value: unknown) => void) | null = null;
  const bridge: Bridge = {
    async invoke(cmd, args) {
      calls.push([cmd, (args ?? {}) as Record<string, unknown>]);
      if (cmd === 'linux_update_install') return new Promise((resolve) => (endInstall = resolve));
      if (!(cmd in replies)) throw { code: 'command_not_found', message: `Command ${cmd} not found` };
      const reply = replies[cmd];
      if (reply instanceof Error) throw reply;
      return reply;
    },
    listen(event, handler) {
      const l = (m: { event: string; payload: unknown }) => m.event === event && handler(m);
      listeners.add(l);
      return () => listeners.delete(l);
    },
    emit() {},
  };
  setBridge(bridge);
  return {
    calls,
    send: (channel: string, message: unknown) => listeners.forEach((l) => l({ event: kChannelEvent, payload: { channel, message } })),
    endInstall: (value: unknown) => endInstall?.(value),
    listening: () => listeners.size,
  };
}

const offer: LinuxUpdateCheck = {
  shareUrl: 'https://updates.example/app-updates/v1/share?target=linux_x86_64_deb',
  release: { version: '9.9.9', build: 42, sha256: 'ab', size: 1000, inApp: true },
};

describe('the about and updates controller', () => {
  it('shows the check result: none, or the release', async () => {
    for (const check of [{ shareUrl: null, release: null }, offer]) {
      backEnd({ linux_update_check: check });
      const c = new AboutUpdatesController();
      await c.check();
      expect(c.ui.get()).toMatchObject({ checking: false, check, checkError: null });
    }
  });

  it('disables the check with the reason when the build has no update service', async () => {
    const b = backEnd({ linux_update_check: new CommandError('linux_update_check', 'not configured in this build', 'not_configured_in_this_build') });
    const c = new AboutUpdatesController();
    await c.check();
    expect(c.ui.get()).toMatchObject({ unavailable: 'not set up in this build', checkError: null });
    await c.check();
    expect(b.calls.length).toBe(1);
  });

  it('installs with progress from its own channel and cancels until preparing', async () => {
    const b = backEnd({ linux_update_check: offer, linux_update_cancel: null });
    const c = new AboutUpdatesController();
    await c.check();
    const done = c.install();
    await flush();
    const [cmd, args] = b.calls[1];
    expect(cmd).toBe('linux_update_install');
    expect(args.build).toBe(42);
    const channel = (args.progress as { channel: string }).channel;
    b.send('someone-else', { phase: 'preparing' });
    b.send(channel, { phase: 'downloading', downloaded: 500, total: 1000 });
    expect(c.ui.get().progress).toEqual({ phase: 'downloading', downloaded: 500, total: 1000 });
    expect(c.canCancel()).toBe(true);
    b.send(channel, { phase: 'preparing' });
    expect(c.canCancel()).toBe(false);
    await c.cancel();
    expect(b.calls.map(([name]) => name)).toEqual(['linux_update_check', 'linux_update_install']);
    b.endInstall(null);
    await done;
    expect(c.ui.get()).toMatchObject({ installing: false, installed: 'done', installError: null });
    expect(b.listening()).toBe(0);
  });

  it('a cancel during the download names the running request', async () => {
    const b = backEnd({ linux_update_check: offer, linux_update_cancel: null });
    const c = new AboutUpdatesController();
    await c.check();
    const done = c.install();
    await flush();
    const requestId = b.calls[1][1].requestId;
    await c.cancel();
    expect(b.calls[2]).toEqual(['linux_update_cancel', { requestId }]);
    b.endInstall(null);
    await done;
    expect(c.ui.get().installed).toBe('cancelled');
  });

  it('offers no install for a release that is not installed from here', async () => {
    const b = backEnd({ linux_update_check: { ...offer, release: { ...offer.release!, inApp: false } } });
    const c = new AboutUpdatesController();
    await c.check();
    await c.install();
    expect(b.calls.map(([name]) => name)).toEqual(['linux_update_check']);
  });
});
