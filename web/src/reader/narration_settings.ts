// The narration's speed and its skipping of page numbers and notes are
// settings, shown in Settings → Read aloud and in the read-aloud bar alike.
// The speed is the one reading speed (`tts.speed`) that the speech voice
// reads at too; the skipping is `tts.skip_extras`. The bar used to keep both
// in this page's storage: a value chosen there is carried into the settings
// the first time they are read, and that storage is then cleared.
import { settingValues } from '../settings/settings_model';
import { speedOf } from './read_aloud_voices';

export const kSpeedKey = 'tts.speed';
export const kSkipExtrasKey = 'tts.skip_extras';
export const kNarrationSettingKeys: readonly string[] = [kSpeedKey, kSkipExtrasKey];

// Where the bar kept its choices before they were settings.
export const kLegacyRateKey = 'brindlequay.narration.rate';
export const kLegacySkipKey = 'brindlequay.narration.skip';

export interface NarrationChoice {
  rate: number;
  skip: boolean;
}

type Values = Readonly<Record<string, string>>;
type KeptStorage = Pick<Storage, 'getItem' | 'removeItem'>;

export function narrationChoiceOf(values: Values): NarrationChoice {
  return { rate: speedOf(values[kSpeedKey]), skip: values[kSkipExtrasKey] === '1' };
}

function kept(storage: KeptStorage | null, key: string): string | null {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

// The settings writes that carry the bar's earlier choices over. Each goes
// only where its setting still holds the default, so that a speed chosen in
// Settings is never undone by an older choice of the bar.
export function carriedOver(storage: KeptStorage | null, values: Values): Array<[string, string]> {
  const writes: Array<[string, string]> = [];
  const rate = Number.parseFloat(kept(storage, kLegacyRateKey) ?? '');
  if (Number.isFinite(rate) && rate > 0 && rate !== 1 && speedOf(values[kSpeedKey]) === 1) writes.push([kSpeedKey, String(rate)]);
  if (kept(storage, kLegacySkipKey) === '1' && values[kSkipExtrasKey] !== '1') writes.push([kSkipExtrasKey, '1']);
  return writes;
}

export interface NarrationSettingsDeps {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  storage(): KeptStorage | null;
}

export class NarrationSettings {
  private choice: NarrationChoice = { rate: 1, skip: false };
  // Every read and every choice moves it on: a read that started before a
  // choice does not put the older value back.
  private seq = 0;

  constructor(
    private readonly deps: NarrationSettingsDeps,
    private readonly onChange: (choice: NarrationChoice) => void,
  ) {}

  get current(): NarrationChoice {
    return this.choice;
  }

  // Reads the settings (again after a change notice), carrying the bar's
  // older choices over first. A failed write leaves them to the next read.
  async load(): Promise<void> {
    const seq = ++this.seq;
    const projection = (await this.deps.invoke('get_settings_projection', {}).catch(() => null)) as { entries?: Array<{ key: string; value: string }> } | null;
    if (!projection?.entries) return;
    const values = settingValues(projection.entries);
    const storage = this.deps.storage();
    let carried = true;
    for (const [key, value] of carriedOver(storage, values)) {
      const ok = await this.write(key, value);
      if (ok) values[key] = value;
      carried &&= ok;
    }
    if (carried) {
      try {
        storage?.removeItem(kLegacyRateKey);
        storage?.removeItem(kLegacySkipKey);
      } catch {
        // Nothing kept to clear.
      }
    }
    if (seq === this.seq) this.set(narrationChoiceOf(values));
  }

  // A choice made in the bar: shown at once and kept in the settings. When
  // the settings refuse it, the bar shows what they hold.
  async choose(patch: Partial<NarrationChoice>): Promise<void> {
    const before = this.choice;
    const next = { ...before, ...patch };
    this.seq++;
    this.set(next);
    let ok = true;
    if (next.rate !== before.rate) ok = (await this.write(kSpeedKey, String(next.rate))) && ok;
    if (next.skip !== before.skip) ok = (await this.write(kSkipExtrasKey, next.skip ? '1' : '0')) && ok;
    if (!ok) await this.load();
  }

  private async write(key: string, value: string): Promise<boolean> {
    try {
      await this.deps.invoke('update_setting', { key, value });
      return true;
    } catch (error) {
      console.warn(`read aloud: the setting ${key} could not be saved: ${error instanceof Error ? error.message : String(error)}`);
      return false;
    }
  }

  private set(choice: NarrationChoice): void {
    if (choice.rate === this.choice.rate && choice.skip === this.choice.skip) return;
    this.choice = choice;
    this.onChange(choice);
  }
}
