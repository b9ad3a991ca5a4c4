// The reader's keys, listed where users look for them (Ctrl+?).
import { useEffect, useRef } from 'preact/hooks';
import { t, type MessageKey } from '../i18n';
import { useInertBehind } from '../inert_behind';

interface ShortcutGroup {
  title: MessageKey;
  rows: Array<{ keys: string[]; text: MessageKey }>;
}

export const kShortcutGroups: ShortcutGroup[] = [
  {
    title: 'reader.shortcuts.pages',
    rows: [
      { keys: ['→', '←'], text: 'reader.shortcuts.left_right' },
      { keys: ['Page Down', 'Space', 'N', '↓'], text: 'reader.shortcuts.next' },
      { keys: ['Page Up', 'Shift+Space', 'P', '↑'], text: 'reader.shortcuts.prev' },
      { keys: ['Home', 'End'], text: 'reader.shortcuts.ends' },
    ],
  },
  {
    title: 'reader.shortcuts.book',
    rows: [
      { keys: ['F9', 'Ctrl+T'], text: 'reader.shortcuts.contents' },
      { keys: ['Ctrl+F'], text: 'reader.shortcuts.search' },
      { keys: ['Ctrl+B'], text: 'reader.shortcuts.bookmark' },
      { keys: ['F5'], text: 'reader.read_aloud' },
      { keys: ['Alt+←', 'Alt+→'], text: 'reader.shortcuts.link_steps' },
      { keys: ['Ctrl++', 'Ctrl+−', 'Ctrl+0'], text: 'reader.shortcuts.size' },
    ],
  },
  {
    title: 'reader.shortcuts.selection',
    rows: [
      { keys: ['Shift+→', 'Shift+←'], text: 'reader.shortcuts.select_word' },
      { keys: ['Shift+↓', 'Shift+↑'], text: 'reader.shortcuts.select_sentence' },
      { keys: ['←', '→', 'Return'], text: 'reader.shortcuts.menu' },
      { keys: ['Escape'], text: 'reader.shortcuts.escape' },
    ],
  },
  {
    title: 'reader.shortcuts.window',
    rows: [
      { keys: ['Ctrl+W'], text: 'reader.shortcuts.close' },
      { keys: ['Ctrl+Q'], text: 'reader.shortcuts.quit' },
      { keys: ['Ctrl+,'], text: 'reader.shortcuts.settings' },
      { keys: ['Ctrl+?'], text: 'reader.shortcuts.list' },
    ],
  },
];

// The keys of a shortcut as the interface language names them on a
// keyboard ("Strg+Umschalt+F", "Échap"); letters, digits and arrows as they
// are printed.
const kKeyNames: Record<string, MessageKey> = {
  'Page Down': 'reader.shortcuts.key.page_down',
  'Page Up': 'reader.shortcuts.key.page_up',
  Space: 'reader.shortcuts.key.space',
  Home: 'reader.shortcuts.key.home',
  End: 'reader.shortcuts.key.end',
  Return: 'reader.shortcuts.key.return',
  Escape: 'reader.shortcuts.key.escape',
  Ctrl: 'reader.shortcuts.key.ctrl',
  Shift: 'reader.shortcuts.key.shift',
  Alt: 'reader.shortcuts.key.alt',
};

export function keyLabel(keys: string): string {
  // "Ctrl++" is Ctrl and the plus key.
  const parts = keys.endsWith('++') ? [...keys.slice(0, -2).split('+'), '+'] : keys.split('+');
  return parts.map((part) => (kKeyNames[part] ? t(kKeyNames[part]) : part)).join('+');
}

export function ShortcutsDialog(p: { onClose: () => void }) {
  const done = useRef<HTMLButtonElement>(null);
  const part = useRef<HTMLDivElement>(null);
  useInertBehind(part, true);
  // Its Close button, last, takes the focus without scrolling the list to
  // it: the list opens at its title and first keys, where it opened at its
  // end, the title out of sight, in a window not tall enough for it all.
  useEffect(() => done.current?.focus({ preventScroll: true }), []);
  return (
    <div class="scrim" ref={part} onClick={(e) => e.target === e.currentTarget && p.onClose()}>
      <div
        class="dialog reader-shortcuts"
        role="dialog"
        aria-modal="true"
        aria-labelledby="reader-shortcuts-title"
        onKeyDown={(e) => {
          if (e.key !== 'Escape') return;
          e.preventDefault();
          p.onClose();
        }}
      >
        <h2 id="reader-shortcuts-title">{t('reader.shortcuts.title')}</h2>
        {kShortcutGroups.map((g) => (
          <section key={g.title} aria-label={t(g.title)}>
            <h3>{t(g.title)}</h3>
            <dl>
              {g.rows.map((row) => (
                <div key={row.text} class="reader-shortcut">
                  <dt>
                    {row.keys.map((k) => (
                      <kbd key={k}>{keyLabel(k)}</kbd>
                    ))}
                  </dt>
                  <dd>{t(row.text)}</dd>
                </div>
              ))}
            </dl>
          </section>
        ))}
        <div class="dialog-actions">
          <button ref={done} type="button" class="button" onClick={p.onClose}>
            {t('reader.shortcuts.done')}
          </button>
        </div>
      </div>
    </div>
  );
}
