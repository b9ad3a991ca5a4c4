// Set-up that the controller tests share: fake timers in every test, no
// bridge left behind, and a way to let pending promise chains settle.
import { afterEach, beforeEach, vi } from 'vitest';
import { setBridge } from './index';

// Lets the replies already given run through the awaits that follow them.
export const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

// Fake timers during each test of the file; afterwards real ones and no bridge.
export function useFakeTimersAndNoBridgeAfter(): void {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    setBridge(null);
  });
}
