// A content document that is not well-formed XML is shown as a page that
// says so, with the XML parser's own report (the line and column, and what
// it found there), instead of whatever could be made of the broken markup.
// The other parts of the book read as usual.
import { escapeText } from './section_guard';
import { repairXML } from './xml_repair';

export const DEFAULT_BROKEN_NOTICE = 'This part of the book is damaged and cannot be shown: it is not well-formed XML.';

// The parser's report on a document that did not parse, on one line; null
// for a document that parsed.
export function parserReport(doc: Document): string | null {
  const error = doc.querySelector('parsererror');
  if (!error) return null;
  // The engine wraps its report between a heading and a trailer of its own;
  // the report proper is the element between them.
  const report = error.querySelector('div') ?? error;
  return (report.textContent ?? '').replace(/\s+/g, ' ').trim() || 'the document is not well-formed';
}

// The page shown in place of the document `name`. The report is set a size
// smaller than the notice, as the detail it is (its code stood at the
// engine's small default for monospace text before monospace text took the
// size of the text around it).
export function brokenDocument(notice: string, name: string | undefined, report: string): string {
  const where = name ? `<p class="bq-section-error-name">${escapeText(name)}</p>` : '';
  return (
    '<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>' +
    `${escapeText(notice)}</title></head><body><div class="bq-section-error" role="alert">` +
    `<p>${escapeText(notice)}</p>${where}<p class="bq-section-error-report" style="font-size: 0.8125em"><code>${escapeText(report)}</code></p></div></body></html>`
  );
}

// The text of the XHTML document `name` as it is to be read: as written
// when it parses; repaired when only HTML entities or a bare "&" keep it
// from parsing; else the page that reports the parser's error.
export function readableXHTML(text: string, name: string, notice: string, parses: (text: string) => boolean): string {
  if (parses(text)) return text;
  const repaired = repairXML(text);
  if (repaired !== null && parses(repaired)) return repaired;
  const report = parserReport(new DOMParser().parseFromString(text, 'application/xhtml+xml')) ?? 'the document is not well-formed';
  return brokenDocument(notice, name, report);
}
