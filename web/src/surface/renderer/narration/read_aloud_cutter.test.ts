// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import type { ReadAloudCut } from '../../protocol';
import { markNames, ReadAloudCutter, renameMarks, repairLanguageTags, type CutterHost } from './read_aloud_cutter';

const kSsml = '<speak xmlns="http://www.w3.org/2001/10/synthesis" xml:lang="en"><mark name="0"/>First one. <emphasis><mark name="1"/>Second &amp; last.</emphasis></speak>';

describe('read-aloud marks', () => {
  it('renames every mark to its sentence and keeps the text and markup', () => {
    const cfis: Record<string, string> = { '0': 'epubcfi(/6/4!/4/2,/1:0,/1:10)', '1': 'epubcfi(/6/4!/4/2,/3/1:0,/3/1:16)' };
    const renamed = renameMarks(kSsml, (name) => cfis[name] ?? null);
    expect(markNames(renamed)).toEqual([cfis['0'], cfis['1']]);
    expect(renamed).toContain('First one. ');
    expect(renamed).toContain('Second &amp; last.');
    expect(renamed).toContain('<emphasis>');
  });

  it('keeps the name of a mark it finds no sentence for, and leaves text that is not XML alone', () => {
    expect(markNames(renameMarks(kSsml, (name) => (name === '1' ? 'x' : null)))).toEqual(['0', 'x']);
    expect(renameMarks('<speak><mark name="0"/>', () => 'y')).toBe('<speak><mark name="0"/>');
  });
});

describe('repairLanguageTags', () => {
  const xhtml = (root: string, inner = '') => new DOMParser().parseFromString(`<html xmlns="http://www.w3.org/1999/xhtml" ${root}><body>${inner}</body></html>`, 'application/xhtml+xml');
  const langOf = (el: Element) => el.getAttribute('lang') ?? el.getAttribute('xml:lang');

  it.each([
    ['a locale that is no language tag', 'xml:lang="C"', 'en-GB', 'en-GB'],
    ['no tag at all', '', 'fr', 'fr'],
    ['no valid fallback either', 'lang="C"', 'C', 'en'],
    ['a valid tag of the book', 'xml:lang="de-CH"', 'en', 'de-CH'],
  ])('gives the root a language it can be cut by: %s', (_what, root, fallback, expected) => {
    const doc = xhtml(root);
    repairLanguageTags(doc, fallback);
    expect(langOf(doc.documentElement)).toBe(expected);
    expect(() => new Intl.Segmenter(langOf(doc.documentElement)!)).not.toThrow();
  });

  it('drops an invalid tag inside the text and keeps a valid one', () => {
    const doc = xhtml('lang="ja"', '<p id="a" lang="C">x</p><p id="b" lang="zh-Hant">y</p>');
    repairLanguageTags(doc, 'en');
    expect(doc.getElementById('a')!.hasAttribute('lang')).toBe(false);
    expect(doc.getElementById('b')!.getAttribute('lang')).toBe('zh-Hant');
    expect(doc.documentElement.getAttribute('lang')).toBe('ja');
  });
});

describe('the cutter', () => {
  const host = (failing: number): CutterHost => ({
    sectionCount: () => 3,
    sectionDocument: async (index) => {
      if (index === failing) throw new Error('the section would not load');
      return null;
    },
    currentSection: () => failing,
    pageStart: () => null,
    cfiOf: () => '',
    rangeOf: () => null,
  });

  it.each<[string, (c: ReadAloudCutter) => Promise<ReadAloudCut>, ReadAloudCut]>([
    ['a section entered', (c) => c.enterSection('next', 'start', 0), { end: 'section', sectionIndex: 1 }],
    ['the section shown', (c) => c.cut('from_current', null), { end: 'section', sectionIndex: 1 }],
  ])('ends %s that fails to be cut there, logged, and not the book', async (_name, cut, expected) => {
    const lines: string[] = [];
    const cutter = new ReadAloudCutter(host(1), (line) => lines.push(line));
    await expect(cut(cutter)).resolves.toEqual(expected);
    expect(lines).toEqual(['read-aloud: section 1 could not be cut: the section would not load']);
  });

  it('still ends the book past its last section', async () => {
    const cutter = new ReadAloudCutter(host(1), () => {});
    await expect(cutter.enterSection('next', 'start', 2)).resolves.toEqual({ end: 'book' });
  });
});

describe('the passages of a section', () => {
  // The section is the test page's own document: happy-dom's ranges do not
  // meet the nodes of a parsed one.
  const spoken = (cut: ReadAloudCut) => ('ssml' in cut ? cut.ssml.replace(/<[^>]*>/g, '').replace(/\s+/g, ' ').trim() : cut.end);
  const cutterOf = (body: string) => {
    document.documentElement.lang = 'en';
    document.body.innerHTML = body;
    let mark = 0;
    return new ReadAloudCutter({
      sectionCount: () => 2,
      sectionDocument: async () => document,
      currentSection: () => 0,
      pageStart: () => null,
      cfiOf: () => `epubcfi(/6/2!/4/${++mark * 2})`,
      rangeOf: () => null,
    });
  };
  // The passages from the first until the section ends, or until 10.
  const readOn = async (cutter: ReadAloudCutter, first: Promise<ReadAloudCut>, mode: 'next' | 'previous') => {
    const texts = [spoken(await first)];
    while (texts.at(-1) !== 'section' && texts.length < 10) texts.push(spoken(await cutter.cut(mode, null)));
    return texts;
  };

  it.each([
    ['a canvas opening the columns, its fallback not spoken', '<h2>Trees</h2><div class="columns"> <canvas>No canvas here.</canvas> <p>A tree grows.</p><p>End.</p></div>', ['Trees', 'A tree grows.', 'End.', 'section']],
    [
      'a line after the canvas, then a figure box',
      '<h2>Trees</h2><div class="columns"><canvas>No canvas here.</canvas>Trees stand in a row. <div class="box"><p>A caption.</p></div><p>End.</p></div>',
      ['Trees', 'Trees stand in a row.', 'A caption.', 'End.', 'section'],
    ],
    ['fallback text of video and audio, and a style in the text', '<p>Start.</p><div><video>No video.</video><audio>No audio.</audio><style>p { color: red }</style></div><p>End.</p>', ['Start.', 'End.', 'section']],
  ])('reads to the end of the section past %s', async (_name, body, expected) => {
    const cutter = cutterOf(body);
    await expect(readOn(cutter, cutter.cut('from_current', null), 'next')).resolves.toEqual(expected);
  });

  it('hands out well-formed SSML whatever the text holds, its marks named by the CFIs of their sentences', async () => {
    const cutter = cutterOf('<p>One &lt;/speak&gt;&lt;mark name="x"/&gt; &amp;\u0001 two. Three\ud800.</p>');
    const cut = await cutter.cut('from_current', null);
    if (!('ssml' in cut)) throw new Error(`no passage: ${cut.end}`);
    const doc = new DOMParser().parseFromString(cut.ssml, 'application/xml');
    expect(doc.getElementsByTagName('parsererror').length).toBe(0);
    expect(doc.documentElement.textContent!.replace(/\s+/g, ' ')).toBe('One </speak><mark name="x"/> & two. Three .');
    expect(markNames(cut.ssml)).toEqual(['epubcfi(/6/2!/4/2)', 'epubcfi(/6/2!/4/4)']);
    expect(cut.locator).toBe('epubcfi(/6/2!/4/2)');
  });

  it('enters a section at its last passage with something to speak, and steps back from it', async () => {
    const cutter = cutterOf('<h2>Trees</h2><p>Only.</p><div> <canvas>No canvas here.</canvas> </div>');
    await expect(readOn(cutter, cutter.enterSection('previous', 'end', 1), 'previous')).resolves.toEqual(['Only.', 'Trees', 'section']);
  });
});
