// Every catalogue against the English texts: the same keys, each written in
// its language, the same placeholders, and plural choices that give every
// number the interface shows a form of the language's own.
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';
import { en, type MessageKey } from './en';
import { kCatalogLoaders, type Catalog, type Language } from './index';

// Names and abbreviations a text may keep as they are in English, and the
// names of keys as keyboards print them in many languages.
const kNames = ['WebDAV', 'S3', 'EPUB', 'OPDS', 'PDF', 'ZIP', 'PNG', 'HTTPS', 'HTTP', 'URL', 'API', 'AI', 'OK', 'OpenAI', 'Anthropic', 'Google', 'Markdown', 'Page Down', 'Page Up', 'PageDown', 'PageUp', 'Home', 'End', 'Enter', 'Esc', 'Ctrl', 'Shift', 'Alt'];

// Words a language writes as English does, where a text may be made of them
// alone (German "Status", "Format").
const kSameWords: Partial<Record<Language, string[]>> = {
  de: ['Aa', 'Bucket', 'Details', 'Format', 'Import', 'in', 'Laptop', 'Name', 'optional', 'Optional', 'Pause', 'Region', 'System', 'Tablet', 'Text', 'Version', 'Zoom'],
  es: ['Aa', 'Bucket', 'h', 'Manual', 'min', 'Total'],
  pt: ['Aa', 'Bucket', 'Cache', 'Endpoint', 'h', 'Manual', 'min', 'Tablet', 'Total', 'Zoom'],
  it: ['Aa', 'Bucket', 'Cache', 'Endpoint', 'h', 'in', 'min', 'Password', 'Tablet', 'Zoom'],
  fr: ['Aa', 'Cache', 'Catalogue', 'Catalogues', 'Conversation', 'Conversations', 'Description', 'Diagnostics', 'Format', 'h', 'Images', 'Maintenance', 'min', 'Note', 'Notes', 'Page', 'page', 'Pages', 'Pause', 'Question', 'Service', 'Sources', 'Style', 'Technique', 'Total', 'Version', 'Zoom'],
};

// A text made only of placeholders, numbers, punctuation, names and the
// language's words spelled as in English may read as the English one.
function mayStayEnglish(text: string, lang: Language): boolean {
  let rest = text.replace(/\{\w+\}/g, ' ');
  for (const word of [...kNames, ...(kSameWords[lang] ?? [])]) rest = rest.replace(new RegExp(`(?<!\\p{L})${word}(?!\\p{L})`, 'gu'), ' ');
  return !/\p{L}/u.test(rest);
}

// What a language writes around its words that a plain look can check:
// French puts a no-break space before : ; ? ! and inside « », so that no line
// begins with the mark; Korean writes a particle after a name in both forms,
// "을(를)", "이(가)", since the form hangs on the last sound of a name it
// cannot know.
const kTypography: Partial<Record<Language, Array<[fault: string, pattern: RegExp]>>> = {
  fr: [
    ['a mark without a no-break space before it', /(?:^|[^\u00a0\u202f])[:;?!](?=\s|$|\})/u],
    ['« or » without a no-break space inside', /«[^\u00a0\u202f]|[^\u00a0\u202f]»/u],
  ],
  ko: [['a particle after a name in one form only', /\}[”’」]?(?:이|가|을|를|은|는|과|와)(?![(\p{Script=Hangul}])/u]],
};

type Plural = { name: string; branches: Map<string, string> };
type Parsed = { placeholders: Set<string>; plurals: Plural[]; error?: string };

// Reads the placeholders "{name}" and plural choices "{n, plural, one {…} other {…}}"
// of a text, branches read in turn; braces must pair.
function parse(text: string): Parsed {
  const out: Parsed = { placeholders: new Set(), plurals: [] };
  const walk = (from: number, inBranch: boolean): number => {
    let i = from;
    while (i < text.length) {
      const c = text[i];
      if (c === '}') {
        if (inBranch) return i;
        out.error = `a "}" without its "{" at ${i}`;
        return text.length;
      }
      if (c !== '{') {
        i++;
        continue;
      }
      const simple = /^\{(\w+)\}/.exec(text.slice(i));
      if (simple) {
        out.placeholders.add(simple[1]);
        i += simple[0].length;
        continue;
      }
      const head = /^\{(\w+),\s*plural,/.exec(text.slice(i));
      if (!head) {
        out.error = `a "{" that opens neither a placeholder nor a plural at ${i}`;
        return text.length;
      }
      const plural: Plural = { name: head[1], branches: new Map() };
      out.plurals.push(plural);
      i += head[0].length;
      for (;;) {
        while (text[i] === ' ') i++;
        if (text[i] === '}') break;
        const selector = /^(=\d+|[a-z]+)\s*\{/.exec(text.slice(i));
        if (!selector) {
          out.error = `a plural of {${plural.name}} not closed or with a choice not written "name {…}"`;
          return text.length;
        }
        const start = i + selector[0].length;
        const end = walk(start, true);
        if (out.error) return text.length;
        if (text[end] !== '}') {
          out.error = `a choice "${selector[1]}" of {${plural.name}} not closed`;
          return text.length;
        }
        if (plural.branches.has(selector[1])) out.error = `the choice "${selector[1]}" twice in {${plural.name}}`;
        plural.branches.set(selector[1], text.slice(start, end));
        i = end + 1;
      }
      i++;
    }
    if (inBranch) out.error = 'a choice not closed';
    return i;
  };
  walk(0, false);
  return out;
}

// The faults of `text`, the `lang` text of a key whose English text is `english`.
function faults(lang: Language, text: string, english: string): string[] {
  const found: string[] = [];
  const own = parse(text);
  const source = parse(english);
  if (own.error) return [own.error];
  // A number may be a plural where English has none (Russian "{count} selected"),
  // and a plain placeholder where every count takes the same form (Chinese).
  const rules = new Intl.PluralRules(lang);
  const oneForm = new Set(Array.from({ length: 1001 }, (_, n) => rules.select(n))).size === 1;
  const names = (p: Parsed) => [...new Set([...p.placeholders, ...p.plurals.map((x) => x.name)])].sort().join(', ');
  if (names(own) !== names(source)) found.push(`placeholders {${names(own)}} where English has {${names(source)}}`);
  for (const plural of source.plurals) {
    if (!oneForm && !own.plurals.some((p) => p.name === plural.name)) found.push(`{${plural.name}} is no plural, as it is in English`);
  }
  const categories = rules.resolvedOptions().pluralCategories as string[];
  for (const plural of own.plurals) {
    const where = `the plural of {${plural.name}}`;
    if (!plural.branches.has('other')) found.push(`${where} has no "other"`);
    for (const selector of plural.branches.keys()) {
      if (!selector.startsWith('=') && !categories.includes(selector)) found.push(`${where} has "${selector}", which ${lang} does not have`);
    }
    // Every count the interface can show takes a form of its own category
    // (Russian 2 a "few", 5 a "many"); a choice that stands for more numbers
    // than one or two shows the number where English shows it.
    const numbers = new Map<string, number[]>();
    for (let n = 0; n <= 1000; n++) {
      if (plural.branches.has(`=${n}`)) continue;
      const category = rules.select(n);
      numbers.set(category, [...(numbers.get(category) ?? []), n]);
    }
    const shown = source.plurals.find((p) => p.name === plural.name)?.branches.get('other')?.includes('#') ?? false;
    for (const [category, taking] of numbers) {
      const branch = plural.branches.get(category);
      if (branch === undefined) {
        if (category !== 'other') found.push(`${where} has no "${category}" (${taking.slice(0, 3).join(', ')}…)`);
      } else if (shown && taking.length > 2 && !branch.includes('#')) {
        found.push(`${where}: "${category}" (${taking.slice(0, 3).join(', ')}…) does not show the number`);
      }
    }
  }
  // Portugal's Portuguese counts none in the plural ("0 resultados"), where
  // the rules of Portuguese at large put 0 with 1.
  if (lang === 'pt') {
    for (const plural of own.plurals) if (plural.branches.get('one')?.includes('#') && !plural.branches.has('=0')) found.push(`the plural of {${plural.name}} counts 0 as one`);
  }
  if (text === english && !mayStayEnglish(text, lang)) found.push('left in English');
  for (const [fault, pattern] of kTypography[lang] ?? []) if (pattern.test(text)) found.push(fault);
  return found;
}

const kCatalogs = Object.entries(kCatalogLoaders) as Array<[Language, () => Promise<Catalog>]>;

describe.each(kCatalogs)('the %s catalogue', (lang, load) => {
  it('has every key of the English texts and no other, each written in the language with the same placeholders and sound plurals', async () => {
    const catalog: Record<string, string> = await load();
    expect(Object.keys(catalog).filter((key) => !(key in en)), 'keys English does not have').toEqual([]);
    const wrong: string[] = [];
    for (const [key, english] of Object.entries(en)) {
      const text = catalog[key as MessageKey];
      if (typeof text !== 'string' || !text) wrong.push(`${key}: missing`);
      else for (const fault of faults(lang, text, english)) wrong.push(`${key}: ${fault}`);
    }
    expect(wrong).toEqual([]);
  });
});

describe('the catalogue check', () => {
  it('takes the English texts as sound', () => {
    const wrong = Object.entries(en).flatMap(([key, text]) => faults('en', text, text).filter((f) => f !== 'left in English').map((f) => `${key}: ${f}`));
    expect(wrong).toEqual([]);
  });

  it.each<[string, Language, string, string, string | null]>([
    // what; language; English; the language's text; the fault, if any
    ['a translated text', 'de', 'Import books', 'Bücher importieren', null],
    ['a text left in English', 'de', 'Import books', 'Import books', 'left in English'],
    ['a name kept', 'de', 'WebDAV server', 'WebDAV server', 'left in English'],
    ['names and punctuation only', 'de', 'S3 / WebDAV: {name}', 'S3 / WebDAV: {name}', null],
    ['a placeholder lost', 'de', 'Delete {title}?', '„Titel“ löschen?', 'placeholders {} where English has {title}'],
    ['a placeholder renamed', 'de', 'Delete {title}?', '„{titel}“ löschen?', 'placeholders {titel} where English has {title}'],
    ['an unbalanced brace', 'de', 'Delete {title}?', '„{title“ löschen?', 'opens neither'],
    ['a stray closing brace', 'de', 'Delete {title}?', '„{title}}“ löschen?', 'without its'],
    ['a plural with no "other"', 'de', '{count, plural, one {# book} other {# books}}', '{count, plural, one {# Buch}}', 'has no "other"'],
    ['a category the language lacks', 'ja', '{count, plural, one {# book} other {# books}}', '{count, plural, one {# 冊} other {# 冊}}', '"one", which ja does not have'],
    ['Russian without "few"', 'ru', '{count, plural, one {# book} other {# books}}', '{count, plural, one {# книга} many {# книг} other {# книги}}', 'no "few" (2, 3, 4…)'],
    ['Russian in full', 'ru', '{count, plural, one {# book} other {# books}}', '{count, plural, one {# книга} few {# книги} many {# книг} other {# книги}}', null],
    ['Russian "one" without the number', 'ru', '{count, plural, one {This book} other {These # books}}', '{count, plural, one {Эта книга} few {Эти # книги} many {Эти # книг} other {Эти # книги}}', '"one" (1, 21, 31…) does not show the number'],
    ['French "one" for 0 and 1 without the number', 'fr', '{count, plural, one {This book} other {These # books}}', '{count, plural, one {Ce livre} other {Ces # livres}}', null],
    ['an exact choice', 'de', '{count, plural, one {# book} other {# books}}', '{count, plural, =0 {keine Bücher} one {# Buch} other {# Bücher}}', null],
    ['a plural renamed', 'de', '{count, plural, one {# book} other {# books}}', '{n, plural, one {# Buch} other {# Bücher}}', 'placeholders {n} where English has {count}'],
    ['a plural made a placeholder', 'de', '{count, plural, one {# book} other {# books}}', '{count} Bücher', '{count} is no plural'],
    ['a plural made a placeholder where every count reads alike', 'ja', '{count, plural, one {# book} other {# books}}', '{count} 冊', null],
    ['a plural where English has a placeholder', 'ru', '{count} selected', '{count, plural, one {Выбрана # книга} few {Выбраны # книги} many {Выбрано # книг} other {Выбрано # книги}}', null],
    ['French with a no-break space before its marks', 'fr', 'Author: {name}?', 'Auteur\u202f: {name}\u00a0?', null],
    ['French with a plain space before a colon', 'fr', 'Author: {name}', 'Auteur : {name}', 'no-break space before'],
    ['French with no space before a question mark', 'fr', 'Delete {title}?', 'Supprimer {title}?', 'no-break space before'],
    ['French with a plain space inside guillemets', 'fr', 'Delete “{title}”', 'Supprimer « {title} »', 'no-break space inside'],
    ['a French address kept', 'fr', 'Enter https://example.org', 'Saisissez https://example.org', null],
    ['Korean with both forms of a particle', 'ko', 'Could not open “{name}”', '“{name}”을(를) 열 수 없습니다', null],
    ['Korean with one form of a particle after a name', 'ko', 'No “{query}” here', '“{query}”가 없습니다', 'one form only'],
    ['Korean with a counter after a number', 'ko', '{count} books', '{count}권', null],
    ['Portuguese counting none in the plural', 'pt', '{count, plural, one {# result} other {# results}}', '{count, plural, =0 {# resultados} one {# resultado} other {# resultados}}', null],
    ['Portuguese counting none as one', 'pt', '{count, plural, one {# result} other {# results}}', '{count, plural, one {# resultado} other {# resultados}}', 'counts 0 as one'],
    ['a choice not closed', 'de', '{count, plural, one {# book} other {# books}}', '{count, plural, one {# Buch} other {# Bücher}', 'not closed'],
  ])('finds %s', (_what, lang, english, text, fault) => {
    const found = faults(lang, text, english);
    if (fault === null) expect(found).toEqual([]);
    else expect(found.join('; ')).toContain(fault);
  });
});

// The ways a page names a text: a key written out, a key built from a
// prefix and a value, a key in a page shell's markup. Each key written out
// is an English text; each prefix begins at least one.
// A group's labels are "settings.<group>.<value>".
type KeyUse = [what: string, pattern: RegExp, kind: 'key' | 'prefix', namespace?: string];
const kKeyUses: KeyUse[] = [
  ['t() of a key written out', /\bt\(\s*'([^'$]+)'/g, 'key'],
  ['translate() of a key written out', /\btranslate\([^,()]+,\s*'([^'$]+)'/g, 'key'],
  ['a key built from a prefix', /`([a-z][\w.-]*\.)\$\{[^`]*`\s*as MessageKey/g, 'prefix'],
  ['a settings label built from a group', /\blabelKey\(\s*'([^']+)'/g, 'prefix', 'settings.'],
  ['a shell text or title', /\bdata-i18n(?:-title|-label)?="([^"]+)"/g, 'key'],
];

function sourceFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sourceFiles(path);
    return /\.(ts|tsx|html)$/.test(entry.name) && !/\.test\.ts$|_test_support\.ts$/.test(entry.name) ? [path] : [];
  });
}

// Keys and prefixes that `source` uses and English does not have.
function unknownKeys(source: string, [, pattern, kind, namespace]: KeyUse): string[] {
  const keys = Object.keys(en);
  return Array.from(source.matchAll(pattern), (m) => (namespace ? `${namespace}${m[1]}.` : m[1])).filter((used) =>
    kind === 'key' ? !(used in en) : !keys.some((key) => key.startsWith(used)),
  );
}

describe('the keys the pages use', () => {
  const srcDir = join(__dirname, '..');
  const sources = [...sourceFiles(srcDir), ...sourceFiles(join(srcDir, '../../assets')).filter((f) => f.endsWith('.html'))];

  it.each(kKeyUses)('are English texts: %s', (...use) => {
    const unknown = sources.flatMap((file) => unknownKeys(readFileSync(file, 'utf8'), use).map((key) => `${relative(srcDir, file)}: ${key}`));
    expect(unknown).toEqual([]);
  });

  it.each<[string, string, string[]]>([
    // what; a piece of a page; the keys it uses that English lacks
    ['a known key', "t('library.import')", []],
    ['a key English lacks', "t('library.imports', { count })", ['library.imports']],
    ['a key in a translate()', "translate(lang, 'nav.tab.searchh')", ['nav.tab.searchh']],
    ['a known prefix', 't(`settings.theme.${mode}` as MessageKey)', []],
    ['a prefix no key begins', 't(`settings.themes_mode.${mode}` as MessageKey)', ['settings.themes_mode.']],
    ['a settings group English has', "t(labelKey('font', kind))", []],
    ['a settings group English lacks', "t(labelKey('fonts_kind', kind))", ['settings.fonts_kind.']],
    ['a shell title', '<button data-i18n-title="nav.tab.bak">', ['nav.tab.bak']],
    ['a shell label', '<button data-i18n-label="nav.tab.serch">', ['nav.tab.serch']],
  ])('are told apart: %s', (_what, source, expected) => {
    expect(kKeyUses.flatMap((use) => unknownKeys(source, use))).toEqual(expected);
  });
});
