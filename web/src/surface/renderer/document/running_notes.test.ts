// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { notePage } from '../text/footnote_popups';
import { RUNNING_NOTE_ATTRIBUTE } from './running_notes';
import { transformDocumentText } from './section_transform';

const page = (body: string) =>
  `<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops" lang="en"><head><title>t</title></head><body>${body}</body></html>`;

// The document as the reader shows it, and the ids of the elements hidden
// from its running text: those that the reader's rule for them matches.
async function shown(body: string): Promise<{ doc: Document; hidden: string[] }> {
  const text = await transformDocumentText('application/xhtml+xml', page(body), { allowScripts: false });
  const doc = new DOMParser().parseFromString(text, 'application/xhtml+xml');
  const rule = Array.from(doc.querySelectorAll('style'))
    .map((s) => s.textContent ?? '')
    .find((css) => css.includes(RUNNING_NOTE_ATTRIBUTE));
  const selector = rule?.slice(0, rule.indexOf('{')).trim();
  const hidden = selector ? Array.from(doc.querySelectorAll(selector)).map((el) => el.id) : [];
  return { doc, hidden };
}

describe('notes set in asides beside the text', () => {
  it.each([
    ['a footnote its reference points to', '<p>Claim.<a epub:type="noteref" href="#n1">1</a></p><aside epub:type="footnote" id="n1"><p>Note.</p></aside>', ['n1']],
    ['an endnote and a note marked by role, pointed to by plain links', '<p><a href="#e">*</a> <a href="#r">see</a></p><aside epub:type="endnote" id="e">E.</aside><aside role="doc-footnote" id="r">R.</aside>', ['e', 'r']],
    ['a footnote nothing points to', '<p>Claim.</p><aside epub:type="footnote" id="n1"><p>Note.</p></aside>', []],
    ['a footnote only its own way back points to', '<p>Claim.</p><aside epub:type="footnote" id="n1"><p>Note. <a href="#n1">back</a></p></aside>', []],
    ['a sidebar aside', '<p><a href="#s">box</a></p><aside id="s" epub:type="sidebar"><p>Aside.</p></aside>', []],
    ['a section of footnotes', '<p><a epub:type="noteref" href="#f">1</a></p><section epub:type="footnotes" id="f"><p>Notes.</p></section>', []],
  ])('%s', async (_, body, expected) => {
    expect((await shown(body)).hidden).toEqual(expected);
  });

  it('shows the hidden note in its pop-up', async () => {
    const { doc } = await shown('<p>Claim.<a epub:type="noteref" href="#n1">1</a></p><aside epub:type="footnote" id="n1"><p>Note.</p></aside>');
    const popup = notePage(doc, doc.getElementById('n1')!);
    const rule = Array.from(popup.querySelectorAll('style'))
      .map((s) => s.textContent ?? '')
      .find((css) => css.includes(RUNNING_NOTE_ATTRIBUTE))!;
    expect(popup.querySelector(rule.slice(0, rule.indexOf('{')).trim())).toBeNull();
    expect(popup.body.textContent).toBe('Note.');
  });
});
