// The open book's appearance in the reader page: its theme (the book's own
// or the library's), what the pages need of it, the active theme package's
// stylesheet and page colour, the user's fonts, the Appearance panel and the
// text size the zoom keys step.
import { useRef, useState } from 'preact/hooks';
import { userErrorText } from '../i18n/user_errors';
import { invoke, type ChangeBatch, type UserFont } from '../ipc';
import { packagePageColour, packageStylesheet, type PackageRuntime } from '../settings/reader_themes_model';
import type { ToSurface } from '../surface/protocol';
import { BookAppearance, kPageBackground, showPageMode, steppedFontScale, surfaceAppearance, userFontIdOf, type AppearanceEntry, type BookThemeState, type Mode, type SurfaceAppearance } from './reader_appearance';
import { AppearancePanel } from './reader_appearance_panel';

// The reader page as it started: its root element and its light or dark mode.
// The setting of hyphenation in book text, which the pages' appearance carries.
const kHyphenationKey = 'reader.hyphenation';

export interface ReaderPage {
  root: HTMLElement;
  mode: 'light' | 'dark';
}

export interface ReaderBookAppearance {
  // The open book's appearance, which reads and changes its theme.
  readonly look: { readonly current: BookAppearance | null };
  state: BookThemeState | null;
  panelOpen: boolean;
  setPanelOpen(open: boolean): void;
  error: string | null;
  userFonts: UserFont[];
  // The appearance of `bookUuid`, the book now opening.
  forBook(bookUuid: string): BookAppearance;
  // The theme of the book opening is read: the page takes its colours and
  // the pages' appearance is made for the surface.
  opened(state: BookThemeState): Promise<SurfaceAppearance>;
  readUserFonts(): void;
  applyThemePackage(): Promise<void>;
  edit(run: (a: BookAppearance) => Promise<BookThemeState>): Promise<void>;
  stepTextSize(step: 'in' | 'out' | 'actual'): void;
  // Settings, fonts or a book's theme changed elsewhere.
  changed(changes: ChangeBatch): void;
}

export function useReaderBookAppearance(send: (message: ToSurface) => void, page: ReaderPage): ReaderBookAppearance {
  const look = useRef<BookAppearance | null>(null);
  // The active theme package, whose page colour (in the mode the pages are
  // shown in) wins over the theme's own.
  const themePackage = useRef<PackageRuntime | null>(null);
  // The mode the pages are shown in: the book's theme may differ from the
  // one the page started in.
  const shownMode = useRef<Mode>(page.mode);
  const packageColour = (mode: Mode) => (themePackage.current ? packagePageColour(themePackage.current, mode) : null);
  const [state, setState] = useState<BookThemeState | null>(null);
  const [panelOpen, setPanelOpen] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [userFonts, setUserFonts] = useState<UserFont[]>([]);
  // Ctrl+plus, Ctrl+minus and Ctrl+0 on a reflowable book: its text size,
  // one change after the other however fast the keys come.
  const textSize = useRef<Promise<void>>(Promise.resolve());

  // The active theme package restyles the pages and colours the page, in
  // the mode they are shown in; without one the page (and the bars over it)
  // take the mode's own colour, as the surface does.
  const sendThemePackage = () => {
    const mode = shownMode.current;
    const runtime = themePackage.current;
    const colour = packageColour(mode);
    page.root.style.setProperty('--reader-startup-page-bg', colour ?? kPageBackground[mode]);
    send({ type: 'package-styles', css: runtime ? packageStylesheet(runtime, mode) : '', pageColour: colour ?? kPageBackground[mode] });
  };
  const applyThemePackage = async () => {
    let runtime: PackageRuntime | null = null;
    try {
      const themeJson = (await invoke('get_reader_theme')) as string;
      runtime = (await invoke('read_reader_theme_package_runtime', { themeJson })) as PackageRuntime | null;
    } catch (error) {
      console.warn(`reader theme package: ${(error as Error).message}`);
    }
    themePackage.current = runtime;
    sendThemePackage();
  };
  // What the pages need of the active theme, with the user font's bytes.
  const pageAppearance = async (next: BookThemeState): Promise<SurfaceAppearance> => {
    const fontId = userFontIdOf(next.activeTheme);
    const [source, hyphenation] = await Promise.all([
      fontId ? invoke('read_user_font_source', { id: fontId }).then((r) => r.sourceUrl, () => null) : null,
      invoke('get_setting', { key: kHyphenationKey }).catch(() => null),
    ]);
    // On unless turned off: a setting that cannot be read leaves it on.
    return surfaceAppearance(next.activeTheme, page.mode, source, hyphenation !== '0');
  };
  const show = (a: SurfaceAppearance) => {
    const modeChanged = a.mode !== shownMode.current;
    shownMode.current = a.mode;
    showPageMode(page.root, a.mode, packageColour(a.mode));
    // A package styles each mode in its own way.
    if (modeChanged && themePackage.current) sendThemePackage();
  };
  const themeChanged = async (next: BookThemeState) => {
    if (look.current?.bookUuid !== next.bookUuid) return;
    setState(next);
    const a = await pageAppearance(next);
    show(a);
    send({ type: 'appearance', appearance: a });
  };
  const edit = async (run: (a: BookAppearance) => Promise<BookThemeState>) => {
    const a = look.current;
    if (!a) return;
    try {
      await themeChanged(await run(a));
      setError(null);
    } catch (failure) {
      setError(userErrorText(failure));
    }
  };
  const readUserFonts = () => void invoke('list_user_fonts', {}).then(setUserFonts, () => {});

  return {
    look,
    state,
    panelOpen,
    setPanelOpen,
    error,
    userFonts,
    forBook: (bookUuid) => {
      const made = new BookAppearance(bookUuid);
      look.current = made;
      return made;
    },
    opened: async (next) => {
      setState(next);
      const a = await pageAppearance(next);
      show(a);
      return a;
    },
    readUserFonts,
    applyThemePackage,
    edit,
    stepTextSize: (step) => {
      textSize.current = textSize.current.then(() =>
        edit(async (a) => {
          const now = a.state ?? (await a.load());
          const theme = now.followsGlobal ? now.globalTheme : now.bookTheme;
          return a.change({ id: 'typography.font_scale', value: steppedFontScale(theme.typography.fontScale, step) });
        }),
      );
    },
    changed: (changes) => {
      const globalTheme = changes.settings?.some((s) => s.key === 'reader.theme.v1') ?? false;
      const hyphenation = changes.settings?.some((s) => s.key === kHyphenationKey) ?? false;
      if (globalTheme) void applyThemePackage();
      const a = look.current;
      if (!a) return;
      if (changes.font_uuids?.length) readUserFonts();
      if (globalTheme || hyphenation || changes.reader_theme_book_uuids?.includes(a.bookUuid)) void edit((x) => x.load());
    },
  };
}

// The Appearance panel of the open book.
export function ReaderAppearancePanel({ appearance }: { appearance: ReaderBookAppearance }) {
  if (!appearance.state) return null;
  return (
    <AppearancePanel
      state={appearance.state}
      userFonts={appearance.userFonts}
      error={appearance.error}
      onBookOnly={(on) => void appearance.edit((a) => a.setBookOnly(on))}
      onChange={(entry: AppearanceEntry) => void appearance.edit((a) => a.change(entry))}
      onReset={() => void appearance.edit((a) => a.reset())}
      onClose={() => appearance.setPanelOpen(false)}
    />
  );
}
