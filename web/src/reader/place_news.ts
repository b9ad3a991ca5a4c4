// The place the reader moved to, as it is said to a screen reader: after a
// jump, or a turn into another chapter, the chapter and the share read; after
// a page turn within a chapter, the share read. Nothing for a place the
// reader did not move to (the book laid out again), nor for one aside from
// the reading (a note gone to by a link).
import { t } from '../i18n';
import type { Relocation } from '../surface/protocol';

export function placeNews(now: Relocation, before: Relocation | null): string | null {
  if (!now.moved || now.aside) return null;
  const percent = Math.round(now.fraction * 100);
  const newChapter = !now.turned || now.chapter !== before?.chapter;
  return newChapter && now.chapter ? t('reader.announce.place', { chapter: now.chapter, percent }) : t('reader.percent', { percent });
}
