// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { firstStrongDirection } from './text_direction';

const bodyOf = (body: string) =>
  new DOMParser().parseFromString(`<html xmlns="http://www.w3.org/1999/xhtml"><head><title>t</title></head><body>${body}</body></html>`, 'application/xhtml+xml')
    .body;

describe('firstStrongDirection', () => {
  it.each([
    ['Arabic', '<h1>الفصل الأول</h1><p>هذا نص.</p>', 'rtl'],
    ['Hebrew after digits and punctuation', '<p>12. — «שלום» world</p>', 'rtl'],
    ['Persian in a nested inline', '<div><p><b>  </b><i>این متن</i> English</p></div>', 'rtl'],
    ['English before Arabic', '<p>Chapter 1</p><p>هذا نص.</p>', 'ltr'],
    ['Japanese', '<p>第一章　吾輩は猫である。</p>', 'ltr'],
    ['Greek', '<p>Ἐν ἀρχῇ ἦν ὁ λόγος</p>', 'ltr'],
    ['an element that declares its own direction is passed over', '<p dir="ltr">Hello</p><p>مرحبا</p>', 'rtl'],
    ['scripts and styles are not read', '<style>p{}</style><script>var a;</script><p>שלום</p>', 'rtl'],
    ['a picture alone', '<p><img src="cover.png" alt="Cover"/></p>', null],
    ['digits alone', '<p>1 2 3 …</p>', null],
  ])('%s', (_, body, expected) => {
    expect(firstStrongDirection(bodyOf(body))).toBe(expected);
  });
});
