// The sample page that shows a theme draft: the draft's common and light
// stylesheets over a heading and paragraphs, on the draft's page colour.
// The frame's policy lets it load nothing, so a stylesheet's URLs stay
// unfetched.
import { draftColour, type PackageDraft } from './reader_themes_model';

const escapeText = (text: string) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
// A stylesheet cannot close its style element early.
const inStyle = (css: string) => css.replace(/<\//g, '<\\/');

export function draftPreviewDocument(draft: PackageDraft, title: string, text: string): string {
  const colour = draftColour(draft, 'light');
  const page = colour && /^#[0-9a-fA-F]{3,8}$/.test(colour) ? `html{background:${colour}}` : '';
  return [
    '<!doctype html><html><head><meta charset="utf-8">',
    `<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'">`,
    `<style>body{margin:16px 20px;font-family:serif}${page}</style>`,
    `<style>${inStyle(draft.commonCss)}\n${inStyle(draft.lightCss ?? '')}</style>`,
    `</head><body><h1>${escapeText(title)}</h1><h2>${escapeText(title)}</h2><p>${escapeText(text)}</p><p>${escapeText(text)}</p></body></html>`,
  ].join('');
}
