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
