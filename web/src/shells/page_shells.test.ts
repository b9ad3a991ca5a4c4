// The inline start-up scripts of the three page shells, run against a small
// stand-in for the page's window and document.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { kPageBackground } from '../reader/reader_appearance';

const shellDir = join(__dirname, '../../../assets');

function inlineScripts(page: string): string[] {
  const html = readFileSync(join(shellDir, page), 'utf8');
  return Array.from(html.matchAll(/<script>([\s\S]*?)<\/script>/g), (m) => m[1]);
}

interface Env {
  storage?: Record<string, string>;
  storageThrows?: boolean;
  dark?: boolean | 'throws';
  url?: string;
  framed?: boolean;
}

function run(page: string, index: number, env: Env) {
  const attrs: Record<string, string> = {};
  const classes = new Set<string>();
  const props: Record<string, string> = {};
  const style: Record<string, unknown> = { setProperty: (k: string, v: string) => (props[k] = v) };
  const appended: Array<Record<string, string>> = [];
  const posted: unknown[] = [];
  const root = {
    setAttribute: (k: string, v: string) => (attrs[k] = v),
    classList: { add: (c: string) => classes.add(c) },
    style,
  };
  const url = new URL(env.url ?? 'bq-app://localhost/index.html');
  const win: Record<string, unknown> = {
    get localStorage() {
      if (env.storageThrows) throw new Error('denied');
      return { getItem: (k: string) => (env.storage && k in env.storage ? env.storage[k] : null) };
    },
    matchMedia: () => {
      if (env.dark === 'throws') throw new Error('no media');
      return { matches: env.dark === true };
    },
    location: { search: url.search, hash: url.hash, pathname: url.pathname, protocol: url.protocol, host: url.host, origin: 'bq-app://localhost' },
  };
  win.parent = env.framed ? { postMessage: (m: unknown, origin: string) => posted.push([m, origin]) } : win;
  const doc = {
    documentElement: root,
    head: { appendChild: (el: Record<string, string>) => appended.push(el) },
    createElement: () => ({}),
  };
  new Function('window', 'document', inlineScripts(page)[index])(win, doc);
  return { attrs, classes, props, style, appended, posted, win };
}

describe('main page start-up theme', () => {
  it.each<[string, Env, string, string]>([
    ['absent, dark system', { dark: true }, 'system', 'dark'],
    ['absent, light system', { dark: false }, 'system', 'light'],
    ['light stored, dark system', { storage: { 'brindle-quay.app-theme-mode': 'light' }, dark: true }, 'light', 'light'],
    ['empty stored', { storage: { 'brindle-quay.app-theme-mode': '' }, dark: true }, 'system', 'dark'],
    ['storage throws', { storageThrows: true, dark: false }, 'system', 'light'],
    ['media query throws', { dark: 'throws' }, 'system', 'light'],
  ])('%s', (_n, env, mode, theme) => {
    const { attrs } = run('index.html', 0, env);
    expect(attrs['data-startup-theme-mode']).toBe(mode);
    expect(attrs['data-startup-theme']).toBe(theme);
  });
});

describe('main page escaped-link guard', () => {
  it('hides a framed main page at a book path and tells the parent', () => {
    const r = run('index.html', 1, { framed: true, url: 'bq-app://localhost/OEBPS/Text/ch01.xhtml#p3' });
    expect(r.posted).toEqual([[{ type: 'brindle-quay:escaped-link', href: 'OEBPS/Text/ch01.xhtml#p3' }, 'bq-app://localhost']]);
    expect(r.win.__BRINDLE_QUAY_ESCAPED_LINK__).toBe('OEBPS/Text/ch01.xhtml#p3');
    expect(r.style.display).toBe('none');
  });

  it.each([
    ['/index.html', true],
    ['/reader.html', true],
    ['/assets/v1.9.3/a.html', true],
    ['/src/a.xhtml', true],
    ['/style.css', true],
    ['/bad%E0%A4%A.xhtml', true],
    ['/OEBPS/ch01.xhtml', false],
  ])('does nothing at %s when framed, or anywhere at the top', (path, framed) => {
    const r = run('index.html', 1, { framed, url: `bq-app://localhost${path}` });
    expect(r.posted).toEqual([]);
    expect(r.style.display).toBeUndefined();
  });
});

describe('reader page start-up paint', () => {
  const dark = { 'brindle-quay.app-theme-mode': 'dark', readerThemeMode: 'system' };
  it.each<[string, Record<string, string>, boolean, string, string, string]>([
    ['system defers to the app mode; no settings give neutral and the table colour', dark, false, 'dark', 'neutral', '#1d1d1d'],
    ['a designer member of another kind keeps the table colour', { ...dark, readerColorDesignerSettings: '{"dark":{"kind":"custom"}}' }, false, 'dark', 'neutral', '#1d1d1d'],
    ['a custom background replaces the table colour and suppresses the tone', { readerThemeMode: 'light', readerBackgroundColors: '{"light":"#ABCDEF"}' }, false, 'light', 'cool', '#ABCDEF'],
    ['an invalid custom background is ignored but still suppresses the tone', { readerThemeMode: 'light', readerBackgroundColors: '{"light":"red"}' }, false, 'light', 'cool', '#fafafa'],
    ['a global designer applies the warm tone despite a custom background', { readerThemeMode: 'light', readerBackgroundColors: '{"light":"#ABCDEF"}', readerColorDesignerSettings: '{"light":{"kind":"global"}}', 'brindle-quay.app-color-tone': '{"mode":"warm"}' }, false, 'light', 'cool', '#f8eddd'],
    ['a warm tone in dark', { ...dark, 'brindle-quay.app-color-tone': '{"mode":"warm"}' }, false, 'dark', 'neutral', '#140f07'],
    ['a cached tone colour wins', { ...dark, 'brindle-quay.app-color-tone': '{"dark":"#123456"}' }, false, 'dark', 'neutral', '#123456'],
    ['an unknown temperature falls back per mode', { readerThemeMode: 'light', readerColorTemperatureSettings: '{"light":"hot"}', readerBackgroundColors: '{"light":"#000001"}' }, false, 'light', 'cool', '#000001'],
    ['a temperature that does not parse resets the mode to system', { readerThemeMode: 'light', readerColorTemperatureSettings: '{', readerBackgroundColors: '{"dark":"#222222"}' }, true, 'dark', 'neutral', '#1d1d1d'],
    ['a warm temperature', { readerThemeMode: 'dark', readerColorTemperatureSettings: '{"dark":"warm"}', readerColorDesignerSettings: '{"dark":{"kind":"x"}}' }, false, 'dark', 'warm', '#262626'],
  ])('%s', (_n, storage, systemDark, theme, temperature, page) => {
    const r = run('reader.html', 0, { storage, dark: systemDark, url: 'bq-app://localhost/reader.html' });
    expect(r.attrs['data-startup-theme']).toBe(theme);
    expect(r.attrs['data-startup-reader-temperature']).toBe(temperature);
    expect(r.props['--reader-startup-page-bg']).toBe(page);
    const app = theme === 'dark' ? `color-mix(in srgb, ${page} 94%, white)` : `color-mix(in srgb, ${page} 96%, black)`;
    expect(r.props['--reader-startup-app-bg']).toBe(app);
    expect(r.style.backgroundColor).toBe(app);
    expect(r.style.colorScheme).toBe(theme);
  });

  // The reader sets its page colour once it has read the book's theme: a
  // page that started in another colour would change its margins then.
  it.each<['light' | 'dark', boolean]>([
    ['light', false],
    ['dark', true],
  ])('starts in %s without settings in the colour the reader keeps', (mode, systemDark) => {
    const r = run('reader.html', 0, { storage: {}, dark: systemDark, url: 'bq-app://localhost/reader.html' });
    expect(r.props['--reader-startup-page-bg']).toBe(kPageBackground[mode]);
  });

  it('marks the embedded reader only when opened with singleWindow', () => {
    expect(run('reader.html', 0, { url: 'bq-app://localhost/reader.html?singleWindow=1' }).classes.has('embedded-reader-preboot')).toBe(true);
    expect(run('reader.html', 0, { url: 'bq-app://localhost/reader.html' }).classes.has('embedded-reader-preboot')).toBe(false);
  });
});

describe('surface policy installer', () => {
  const policy = (search: string) => run('reader-surface.html', 1, { url: `bq-surface://localhost/reader-surface.html${search}` }).appended;

  it.each([
    ['', false],
    ['?allowJavaScript=1', true],
    ['?allowJavaScript=true', false],
  ])('%s: one policy, book scripts run: %s', (search, scripts) => {
    const appended = policy(search);
    expect(appended).toHaveLength(1);
    const script = appended[0].content.split('; ').find((d) => d.startsWith('script-src '))!;
    expect(script.includes("'unsafe-inline'")).toBe(scripts);
  });

  // A book reaches no host, scripts or not: the program serves its books on
  // the surface's own origin, so no directive allows any host but sound and
  // video the loopback resource server; the development server's surface
  // reaches that server alone.
  // The surface page of a book whose scripts run lies on an origin of its
  // own: it frames and reads the book's documents and files from the
  // surface scheme under its host, and runs no script but its own.
  it.each([
    ['', 'bq-surface://localhost', [], []],
    ['?allowJavaScript=1', 'bq-surface://book-0123abcd', [], []],
    ['?allowJavaScript=1', 'bq-book-surface://book-0123abcd', [], ['bq-surface://book-0123abcd']],
    ['', 'http://localhost:1420', ['http://127.0.0.1:*'], []],
  ])('%s on %s: loads from no host but %j', (search, origin, hosts, files) => {
    const appended = run('reader-surface.html', 1, { url: `${origin}/reader-surface.html${search}` }).appended;
    const directives = appended[0].content.split('; ').map((d) => d.split(' '));
    for (const [name, ...sources] of directives) {
      expect(sources.filter((s) => s === '*' || /^(https?|wss?):?$/.test(s) || s.includes('*.')), name).toEqual([]);
      const allowed = name === 'media-src' ? ['http://127.0.0.1:*'] : hosts;
      expect(sources.filter((s) => /^(https?|wss?):\/\//.test(s) && !/^https?:\/\/asset\.localhost$/.test(s) && !allowed.includes(s)), name).toEqual([]);
    }
    const frames = directives.find(([name]) => name === 'frame-src')!.slice(1);
    expect(frames).toEqual(["'self'", 'blob:', ...files]);
    expect(directives.find(([name]) => name === 'connect-src')!.slice(1)).toEqual(["'self'", 'blob:', 'data:', ...hosts, ...files]);
    const script = directives.find(([name]) => name === 'script-src')!.slice(1);
    expect(script.includes("'unsafe-inline'")).toBe(search !== '' && !files.length);
  });
});

describe('reader policy installer', () => {
  it.each([
    ['reader.html?singleWindow=1', 1],
    ['reader.html?singleWindow=1&allowJavaScript=1', 0],
    ['reader.html?allowJavaScript=true', 1],
    ['reader.html?allowJavaScript=yes', 1],
    ['reader.html?allowJavaScript=0', 1],
  ])('%s adds %i policy element(s)', (path, count) => {
    expect(run('reader.html', 1, { url: `bq-app://localhost/${path}` }).appended).toHaveLength(count);
  });

  it('joins the directives in order, with the frame sources of each page', () => {
    const reader = run('reader.html', 1, {}).appended[0];
    expect(reader.httpEquiv).toBe('Content-Security-Policy');
    const directives = reader.content.split('; ').map((d) => d.split(' ')[0]);
    expect(directives).toEqual(['default-src', 'script-src', 'worker-src', 'style-src', 'img-src', 'font-src', 'media-src', 'connect-src', 'frame-src', 'object-src', 'form-action']);
    // The reader page frames the book surface from the surface's own origin.
    expect(reader.content).toContain("frame-src 'self' blob: data: bq-surface://localhost; object-src 'none'");
    expect(reader.content).toContain("script-src 'self' 'wasm-unsafe-eval'");
    const surface = run('reader-surface.html', 1, { url: 'bq-app://localhost/reader-surface.html' }).appended[0];
    expect(surface.content).toContain("frame-src 'self' blob:; object-src");
  });
});

describe('reader surface paint', () => {
  it.each([
    ['#brindlequaySurfaceTheme=dark&brindlequaySurfacePageBg=%23262626', 'dark', '#262626'],
    ['#brindlequaySurfaceTheme=dark&brindlequaySurfacePageBg=262626', 'dark', '#1d1d1d'],
    ['#brindlequaySurfaceTheme=sepia', 'light', '#fafafa'],
    ['', 'light', '#fafafa'],
  ])('%s paints %s %s', (hash, mode, page) => {
    const r = run('reader-surface.html', 0, { url: `bq-app://localhost/reader-surface.html${hash}` });
    expect(r.attrs['data-reader-surface-startup-theme']).toBe(mode);
    expect(r.style.backgroundColor).toBe(page);
    expect(r.style.colorScheme).toBe(mode);
  });
});
