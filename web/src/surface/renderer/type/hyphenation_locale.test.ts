import { describe, expect, it } from 'vitest';
import { bookLocaleCss } from './hyphenation_locale';

describe("the book's language for hyphenating a document that declares none", () => {
  it.each([
    ['a language tag', 'en-US', ':root:not([*|lang]){-webkit-locale:"en-US";}'],
    ['the first of several', ['de', 'en'], ':root:not([*|lang]){-webkit-locale:"de";}'],
    ['a locale written with an underscore', 'pt_BR', ':root:not([*|lang]){-webkit-locale:"pt-BR";}'],
    ['Chinese, which is not hyphenated', 'zh-CN', ''],
    ['Japanese', ['ja'], ''],
    ['no language', undefined, ''],
    ['a value that would end the rule', 'en";}body{color:red', ''],
    ['an empty list', [], ''],
  ])('%s', (_, languages, css) => {
    expect(bookLocaleCss(languages as string | string[] | undefined)).toBe(css);
  });
});
