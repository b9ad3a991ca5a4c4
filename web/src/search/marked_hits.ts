// Which passages of a full-text reply a list may show, and how: a hit whose
// snippet holds the query (in any case) is an exact one, with the query
// marked; a hit the engine matched only approximately is a near one, with the
// near forms of the query's words marked; a hit in whose snippet nothing of
// the query can be marked is left out, since it would lead to a page without
// the word. The reader's book search and the library's search share it.
import type { SearchHit } from '../ipc';
import { parseSnippet, termRanges } from './search_hits';

type MatchKind = 'exact' | 'approximate';

interface Range {
  start: number;
  end: number;
}

// The engine's verdict on the chunk, from the evidence in the hit's locator;
// null when the hit carries none (no match, or a page of a PDF).
function evidenceKind(hit: SearchHit): MatchKind | null {
  if (!hit.locator_json) return null;
  try {
    const locator = JSON.parse(hit.locator_json) as { search_evidence?: { match_class?: unknown } };
    const kind = locator?.search_evidence?.match_class;
    if (kind === 'exact_contiguous') return 'exact';
    if (kind === 'ordered_approximate' || kind === 'scattered_approximate') return 'approximate';
  } catch {
    // A locator that is not JSON says nothing about the match.
  }
  return null;
}

const kWordCharacter = /[\p{L}\p{N}]/u;
// Scripts written without spaces: a near form there is the matched run alone.
const kUnspaced = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Thai}]/u;

// Within a word, the marks that join its parts ("whale-ship", "don't").
const kJoiner = /[-\u2010\u2011'\u2019]/u;
const kWordPart = /[\p{L}\p{N}\p{M}]/u;
// Stands in the key where the text leaves a word (a space, a stop): no run
// of a query word goes across it.
const kBreak = ' ';

// Lower-case letters and digits of `text` without their accents, each with
// the range of the source character it comes from, and a break where the
// text leaves a word.
function matchKey(text: string): { key: string[]; from: Range[] } {
  const key: string[] = [];
  const from: Range[] = [];
  let at = 0;
  for (const ch of text) {
    if (!kWordPart.test(ch) && !kJoiner.test(ch)) {
      key.push(kBreak);
      from.push({ start: at, end: at + ch.length });
    }
    for (const part of ch.normalize('NFKD').toLowerCase()) {
      if (kWordCharacter.test(part)) {
        key.push(part);
        from.push({ start: at, end: at + ch.length });
      }
    }
    at += ch.length;
  }
  return { key, from };
}

function widenToWord(text: string, r: Range): Range {
  const spaced = (ch: string) => kWordCharacter.test(ch) && !kUnspaced.test(ch);
  let { start, end } = r;
  if (kUnspaced.test(text.slice(start, end))) return r;
  while (start > 0 && spaced(text[start - 1])) start--;
  while (end < text.length && spaced(text[end])) end++;
  return { start, end };
}

// The places in `text` that share with a word of the query a run of at least
// seven tenths of that word (three characters at the least), widened to
// their whole word: "Manhatto" for "Manhattoes", not "manhandle". A word of
// the query of three or four letters is marked only where it is the whole
// word, in any case: "The" for "the", not "there", "other" or "These".
export function nearForms(text: string, query: string): Range[] {
  const { key, from } = matchKey(text);
  const ranges: Range[] = [];
  for (const word of query.split(/\s+/)) {
    const q = matchKey(word).key.filter((c) => c !== kBreak);
    const whole = q.length <= 4;
    const least = Math.max(3, Math.ceil(0.7 * q.length));
    if (q.length < least) continue;
    let previous = new Array<number>(q.length + 1).fill(0);
    for (let i = 0; i < key.length; i++) {
      const row = new Array<number>(q.length + 1).fill(0);
      for (let j = 0; j < q.length; j++) {
        if (key[i] !== q[j]) continue;
        row[j + 1] = previous[j] + 1;
        const extends_ = i + 1 < key.length && j + 1 < q.length && key[i + 1] === q[j + 1];
        if (row[j + 1] < least || extends_) continue;
        const run = { start: from[i - row[j + 1] + 1].start, end: from[i].end };
        const form = widenToWord(text, run);
        const spaced = !kUnspaced.test(text.slice(run.start, run.end));
        if (whole && spaced && matchKey(text.slice(form.start, form.end)).key.join('') !== q.join('')) continue;
        ranges.push(form);
      }
      previous = row;
    }
  }
  return ranges;
}

const escape = (text: string) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

function markedSnippet(text: string, ranges: Range[]): string {
  const sorted = [...ranges].sort((a, b) => a.start - b.start || a.end - b.end);
  let out = '';
  let at = 0;
  for (const r of sorted) {
    if (r.end <= at) continue;
    const start = Math.max(r.start, at);
    out += `${escape(text.slice(at, start))}<mark>${escape(text.slice(start, r.end))}</mark>`;
    at = r.end;
  }
  return out + escape(text.slice(at));
}

export interface MarkedHit {
  hit: SearchHit;
  near: boolean;
}

// The hits that can be shown, in the order given, each with its marks.
export function markHits(hits: readonly SearchHit[], query: string): MarkedHit[] {
  const out: MarkedHit[] = [];
  for (const hit of hits) {
    const kind = evidenceKind(hit);
    const { text, marks } = parseSnippet(hit.snippet);
    const ranges = [...marks, ...termRanges(text, hit.marked_terms ?? [])];
    // A chunk the engine matched without the query as typed in its snippet
    // (another case, a near form) is marked where a form of the query stands.
    if (ranges.length === 0 && kind) ranges.push(...nearForms(text, query));
    if (ranges.length === 0) continue;
    // Without evidence a hit is kept only for the query as typed: exact.
    out.push({ hit: { ...hit, snippet: markedSnippet(text, ranges) }, near: (kind ?? 'exact') !== 'exact' });
  }
  return out;
}
