import { describe, expect, it } from 'vitest';
import { compareNames, formatBytes, formatDateTime } from './format';

describe('formatBytes', () => {
  it.each([
    ['en', 0, '0 bytes'],
    ['en', 1023, '1,023 bytes'],
    ['en', 1024, '1.0 kB'],
    ['en', 1536, '1.5 kB'],
    ['en', 5 * 1024 ** 3, '5.0 GB'],
    ['en', 3 * 1024 ** 5, '3,072.0 TB'],
    ['de', 1536, '1,5 kB'],
    ['de', 1023, '1.023 Byte'],
    ['fr', 1536 * 1024, '1,5 Mo'],
    ['ru', 1536, '1,5 кБ'],
  ])('in %s, %d bytes read "%s": the largest unit of 1024 that keeps the number at least 1', (lang, bytes, text) => {
    // Which space a language puts before the unit varies with the ICU data.
    expect(formatBytes(bytes, lang).replace(/\s/g, ' ')).toBe(text);
  });
});

describe('formatDateTime', () => {
  it('writes the date in the order and the month names of the language', () => {
    // 14 November 2023 at noon, where the day is the same in every zone.
    const seconds = Date.UTC(2023, 10, 14, 12) / 1000;
    expect(formatDateTime(seconds, 'en')).toContain('Nov 14, 2023');
    expect(formatDateTime(seconds, 'de')).toContain('14.11.2023');
    expect(formatDateTime(seconds, 'ru')).toContain('14 нояб. 2023');
    expect(formatDateTime(seconds, 'zh-Hans')).toContain('2023年11月14日');
  });
});

describe('compareNames', () => {
  it.each([
    ['en', ['Book 10', 'book 9', 'Book 1'], ['Book 1', 'book 9', 'Book 10']],
    ['en', ['zebra', 'Émile', 'apple'], ['apple', 'Émile', 'zebra']],
    // German files Ä with A, where Swedish puts it after Z.
    ['de', ['Zeit', 'Äpfel', 'Apfel'], ['Apfel', 'Äpfel', 'Zeit']],
    ['ru', ['Яблоко', 'арбуз', 'Ёж', 'Жук'], ['арбуз', 'Ёж', 'Жук', 'Яблоко']],
    // Names that differ only by case keep one order whatever order they came in.
    ['en', ['abc', 'ABC', 'Abc'], ['ABC', 'Abc', 'abc']],
  ])('in %s, %j sorts as %j', (lang, names, sorted) => {
    expect([...names].sort((a, b) => compareNames(a, b, lang))).toEqual(sorted);
  });
});
