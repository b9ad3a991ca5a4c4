// The first words of an item of the note editor. They name the item's Move
// up, Move down and Remove buttons, which otherwise read alike on every item.
import { t } from '../i18n';
import { kAiResponseType, kBookExcerptType, readAiAnswer, readExcerpt, type EditorItem } from '../notes/note_document';

const kWords = 5;
// Text without spaces between its words (Chinese) is cut at this many characters.
const kChars = 24;

function textOf(item: EditorItem): string {
  if (item.kind === 'paragraph') {
    // A template parses the markup without running or loading anything.
    const parsed = document.createElement('template');
    parsed.innerHTML = item.html;
    return parsed.content.textContent ?? '';
  }
  if (item.block.block_type === kBookExcerptType) return readExcerpt(item.block.payload_json)?.text ?? '';
  if (item.block.block_type === kAiResponseType) {
    const answer = readAiAnswer(item.block.payload_json);
    return answer ? answer.label || answer.prompt || answer.output : '';
  }
  return '';
}

// `at` is the item's place in the note, which names an item with no text.
export function itemWords(item: EditorItem, at: number): string {
  const words = textOf(item).trim().split(/\s+/).filter(Boolean);
  if (!words.length) return t('thoughts.editor.item_at', { n: at + 1 });
  const chars = [...words.slice(0, kWords).join(' ')];
  const cut = chars.length > kChars || words.length > kWords;
  return chars.slice(0, kChars).join('') + (cut ? '…' : '');
}
