import { afterEach, describe, expect, it } from 'vitest';
import { setLanguage } from '../i18n';
import type { SearchHit } from '../ipc';
import { displayOrder, groupHits, hitSection, parseSnippet, scopeFor, snippetPieces } from './search_hits';

// Renders pieces as [marked] text, the way the view wraps them in <mark>.
const shown = (snippet: string, terms: string[]) =>
  snippetPieces(snippet, terms)
    .map((p) => (p.marked ? `[${p.text}]` : p.text))
    .join('');

describe('snippetPieces', () => {
  it.each([
    ['repeated term, every occurrence', 'the cat saw a cat', ['cat'], 'the [cat] saw a [cat]'],
    ['case-insensitive Latin', 'Whale, WHALE and whale', ['whale'], '[Whale], [WHALE] and [whale]'],
    ['overlapping terms merge', 'a blackbird sang', ['blackb', 'kbird'], 'a [blackbird] sang'],
    ['one term inside another', 'the seashore', ['sea', 'seashore'], 'the [seashore]'],
    ['overlapping occurrences of one term', 'baaab', ['aa'], 'b[aaa]b'],
    ['adjacent terms join into one mark', 'abcd', ['ab', 'cd'], '[abcd]'],
    ['CJK terms', '我们在春天读书，春天很好', ['春天'], '我们在[春天]读书，[春天]很好'],
    ['CJK and Latin together', '阅读 Brindle 的书', ['brindle', '书'], '阅读 [Brindle] 的[书]'],
    ['absent and blank terms mark nothing', 'nothing here', ['absent', '', '  '], 'nothing here'],
    ['no terms', 'plain text', [], 'plain text'],
    ['terms are trimmed', 'an owl', [' owl '], 'an [owl]'],
    ['astral characters keep their offsets', '𝒜 whale 𝒜 Whale', ['whale'], '𝒜 [whale] 𝒜 [Whale]'],
  ])('%s', (_name, snippet, terms, expected) => {
    expect(shown(snippet, terms)).toBe(expected);
  });

  it('keeps the marks the back end put in and joins them with term marks', () => {
    expect(shown('...the <mark>Cat</mark> and the cat...', ['cat'])).toBe('...the [Cat] and the [cat]...');
    // Capitalised query typed against lower-case text: the back end marks nothing.
    expect(shown('a quiet harbour', ['Harbour'])).toBe('a quiet [harbour]');
  });

  it('decodes escaped text once, and HTML-like text stays text', () => {
    expect(shown('&lt;b&gt;bold&lt;/b&gt; &amp; <mark>&amp;</mark>', [])).toBe('<b>bold</b> & [&]');
    expect(shown('&amp;lt;script&amp;gt;', [])).toBe('&lt;script&gt;');
    expect(shown('<script>alert(1)</script> <b>x</b>', ['x'])).toBe('<script>alert(1)</script> <b>[x]</b>');
    expect(shown('&quot;q&quot; &#39;s&#x27; &nosuch; &#0; &#xD800;', [])).toBe('"q" \'s\' &nosuch; &#0; &#xD800;');
    // A term with an ampersand matches the decoded text.
    expect(shown('Salt &amp; Pepper', ['salt & pepper'])).toBe('[Salt & Pepper]');
  });

  it('copes with unbalanced mark tags and an empty snippet', () => {
    expect(parseSnippet('a</mark>b<mark>c')).toEqual({ text: 'abc', marks: [{ start: 2, end: 3 }] });
    expect(parseSnippet('<mark><mark>x</mark>y</mark>z')).toEqual({ text: 'xyz', marks: [{ start: 0, end: 2 }] });
    expect(snippetPieces('', ['a'])).toEqual([]);
    expect(snippetPieces('<mark></mark>', [])).toEqual([]);
  });
});

const hit = (book: string, kind: string, n: number, extra: Partial<SearchHit> = {}): SearchHit => ({
  book_uuid: book,
  book_title: `Title ${book}`,
  note_uuid: kind === 'book_text' ? null : `note-${n}`,
  source_kind: kind,
  section_index: n,
  chunk_index: 0,
  href: null,
  chapter_title: `Chapter ${n}`,
  snippet: `snippet ${n}`,
  marked_terms: [],
  expanded_context: null,
  locator_json: null,
  source_snapshot: null,
  score: 1,
  ...extra,
});

describe('groupHits', () => {
  it('groups book text per book in order of the best hit and keeps notes apart in reply order', () => {
    const hits = [hit('b', 'book_text', 1), hit('a', 'note_content', 2), hit('a', 'book_text', 3), hit('b', 'book_text', 4), hit('c', 'note_excerpt', 5), hit('c', 'odd_kind', 6)];
    const sections = groupHits(hits);
    expect(sections.books.map((g) => [g.bookUuid, g.bookTitle, g.hits.map((h) => h.section_index)])).toEqual([
      ['b', 'Title b', [1, 4]],
      ['a', 'Title a', [3]],
      ['c', 'Title c', [6]],
    ]);
    expect(sections.notes.map((h) => h.section_index)).toEqual([2, 5]);
    expect(displayOrder(sections).map((h) => h.section_index)).toEqual([1, 4, 3, 6, 2, 5]);
    expect(groupHits([])).toEqual({ books: [], notes: [] });
  });
});

describe('scopeFor', () => {
  it('maps the chips to source kinds', () => {
    expect(scopeFor('all')).toBeNull();
    expect(scopeFor('books')).toEqual({ sourceKinds: ['book_text'] });
    expect(scopeFor('notes')).toEqual({ sourceKinds: ['note_excerpt', 'note_content'] });
  });
});

describe('hitSection', () => {
  afterEach(() => setLanguage('en'));
  // A PDF's Contents: entries name their page by its index.
  const toc = [
    { label: 'Preface', href: '1' },
    { label: '1 Tides', href: '2', subitems: [{ label: ' 1.1 Spring\n tides ', href: '4' }, { label: 'No page', href: '' }] },
    { label: '   ', href: '3' },
    { label: 'Index', href: '6' },
  ];

  it.each([
    ['an EPUB section', '4.2 Options', 'ch04.xhtml', [], '4.2 Options'],
    ['a PDF page, as the index labels it', 'Page 20', 'pdf-page:19', [], 'Page 20'],
    ['a PDF page without a label', '', 'pdf-page:4', [], 'Page 5'],
    ['a PDF page before the first entry', 'Page 1', 'pdf-page:0', toc, 'Page 1'],
    ['a PDF page an entry starts', 'Page 3', 'pdf-page:2', toc, '1 Tides · page 3'],
    ['a PDF page after it, past a blank entry', 'Page 4', 'pdf-page:3', toc, '1 Tides · page 4'],
    ['a PDF page of a section', 'Page 6', 'pdf-page:5', toc, '1.1 Spring tides · page 6'],
    ['a chapter and its first section on one page', 'Page 1', 'pdf-page:0', [{ label: '2 Ebb', href: '0', subitems: [{ label: '2.1 Slack water', href: '0' }] }], '2.1 Slack water · page 1'],
    ['a hit without a place', '', null, [], ''],
  ])('%s', (_, chapter_title, href, contents, shown) => {
    expect(hitSection({ chapter_title, href }, contents)).toBe(shown);
  });

  it('names the page in the interface language', () => {
    setLanguage('de');
    expect(hitSection({ chapter_title: 'Page 20', href: 'pdf-page:19' })).toBe('Seite 20');
    expect(hitSection({ chapter_title: 'Page 3', href: 'pdf-page:2' }, toc)).toBe('1 Tides · Seite 3');
  });
});
