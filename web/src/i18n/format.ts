// Sizes, dates and times as the interface language writes them: its digits
// grouping and decimal mark, its unit names and its date order.
import { language } from './index';

const kByteUnits = ['kilobyte', 'megabyte', 'gigabyte', 'terabyte'] as const;

// Bytes in the largest unit (of 1024) that keeps the number at least 1, with
// one decimal above bytes: "1.5 kB", "1,5 kB", "1,5 кБ", "1,5 ko".
export function formatBytes(bytes: number, lang: string = language()): string {
  let value = bytes;
  let unit = -1;
  while (value >= 1024 && unit < kByteUnits.length - 1) {
    value /= 1024;
    unit += 1;
  }
  if (unit < 0) return new Intl.NumberFormat(lang, { style: 'unit', unit: 'byte', unitDisplay: 'long' }).format(bytes);
  return new Intl.NumberFormat(lang, { style: 'unit', unit: kByteUnits[unit], minimumFractionDigits: 1, maximumFractionDigits: 1 }).format(value);
}

// A moment given in seconds since 1970, as a medium date and a short time.
export function formatDateTime(seconds: number, lang: string = language()): string {
  return new Intl.DateTimeFormat(lang, { dateStyle: 'medium', timeStyle: 'short' }).format(new Date(seconds * 1000));
}

const collators = new Map<string, Intl.Collator>();

// Names (book titles, authors) in the order of the language's dictionaries:
// its letters and accents where it puts them, letter case aside, numbers by
// value ("Book 9" before "Book 10").
export function compareNames(a: string, b: string, lang: string = language()): number {
  let collator = collators.get(lang);
  if (!collator) collators.set(lang, (collator = new Intl.Collator(lang, { numeric: true, sensitivity: 'base' })));
  return collator.compare(a, b) || (a < b ? -1 : a > b ? 1 : 0);
}
