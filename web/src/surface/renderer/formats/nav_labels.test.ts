// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { labelImageEntries, labelNavImages, type TocEntry } from './nav_labels';

const navText = (lis: string) =>
  `<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><body><nav epub:type="landmarks"><ol><li><a href="x">Skip</a></li></ol></nav><nav epub:type="toc"><ol>${lis}</ol></nav></body></html>`;
const parse = (text: string) => new DOMParser().parseFromString(text, 'application/xml');

describe('labelImageEntries', () => {
  it('labels image links by alt, then title, nested entries included', () => {
    const nav = parse(
      navText(
        '<li><a href="1"><img src="i.png" alt=" Chapter  One "/></a><ol><li><a href="1a" title="Part A"><img src="a.png"/></a></li></ol></li>' +
          '<li><a href="2">Two <img src="s.png" alt="star"/></a></li><li><a href="3"><img src="c.png" alt="Three" /></a></li><li><a href="4"><img src="none.png"/></a></li><li><span>Heading</span></li>',
      ),
    );
    // As the book parser gives them: no label without text, the title when there is one.
    const toc: TocEntry[] = [{ label: null, subitems: [{ label: 'Part A' }] }, { label: 'Two' }, { label: 'Title over alt' }, { label: undefined }, { label: 'Heading' }];
    labelImageEntries(toc, nav);
    expect([toc[0].label, toc[0].subitems![0].label, toc[1].label, toc[2].label, toc[3].label, toc[4].label]).toEqual(['Chapter One', 'Part A', 'Two', 'Three', '', 'Heading']);
  });

  it('gives every entry a label when the document does not match the entries', () => {
    const toc: TocEntry[] = [{ label: null }, { label: 'Kept' }];
    labelImageEntries(toc, parse(navText('<li><a href="1"><img alt="Only"/></a></li>')));
    expect(toc.map((e) => e.label)).toEqual(['', 'Kept']);
  });
});

describe('labelNavImages', () => {
  it('reads the navigation document only when an entry has no label', async () => {
    const loads: string[] = [];
    const loadText = async (name: string) => (loads.push(name), navText('<li><a href="1"><img alt="One"/></a></li>'));
    const labelled = { toc: [{ label: 'One' }], resources: { navPath: 'nav.xhtml' } };
    await labelNavImages(labelled, loadText);
    expect(loads).toEqual([]);
    const book = { toc: [{ label: null }] as TocEntry[], resources: { navPath: 'nav.xhtml' } };
    await labelNavImages(book, loadText);
    expect([loads, book.toc[0].label]).toEqual([['nav.xhtml'], 'One']);
  });
});
