import { describe, expect, it } from 'vitest';
import { boundedEntities } from './entity_bounds';

// Ten entities, each naming the one before ten times: "&j;" stands for 10^9
// copies of "lol".
const laughs =
  '<!ENTITY a "lol">' +
  Array.from({ length: 9 }, (_, i) => `<!ENTITY ${String.fromCharCode(98 + i)} "${`&${String.fromCharCode(97 + i)};`.repeat(10)}">`).join('\n');
const doc = (subset: string, body: string) =>
  `<?xml version="1.0"?>\n<!DOCTYPE html [${subset}]>\n<html xmlns="http://www.w3.org/1999/xhtml"><body>${body}</body></html>`;

describe('boundedEntities', () => {
  it.each([
    ['nested entities that expand to gigabytes', laughs, '<p>&j;</p>', 'abcdefghij'.split('')],
    ['one large entity named many times', `<!ENTITY big "${'x'.repeat(4096)}">`, '&big;'.repeat(300), ['big']],
    ['an entity that names itself', '<!ENTITY a "x&b;"><!ENTITY b "&a;">', '<p>&a;</p>', ['a', 'b']],
    ['an external entity', '<!ENTITY x SYSTEM "file:///etc/passwd">', '<p>&x;</p>', ['x']],
    ['a parameter entity', '<!ENTITY % p "<!ENTITY q \'&#38;#60;\'>"> %p;', '<p>&q;</p>', []],
  ])('declares each general entity of %s as empty text, and nothing else', (_, subset, body, names) => {
    const out = boundedEntities(doc(subset, body));
    expect(out).toBe(doc(names.map((name) => `<!ENTITY ${name} "">`).join(''), body));
  });

  it.each([
    ['entities of a few characters named often', '<!ENTITY nbsp "&#160;"><!ENTITY mdash "&#8212;">', '<p>a&nbsp;b&mdash;c</p>'.repeat(2000)],
    ['an entity that names another once', '<!ENTITY name "Quay"><!ENTITY full "Brindle &name;">', '<h1>&full;</h1>'],
    ['a "]" and a ">" in a value, and a comment', '<!-- ] > --><!ENTITY br "a]>b">', '<p>&br;</p>'],
    ['no entity declared', '<!ELEMENT p ANY>', '<p>&amp;</p>'],
  ])('keeps %s as they are', (_, subset, body) => {
    const text = doc(subset, body);
    expect(boundedEntities(text)).toBe(text);
  });

  it('leaves a document without an internal subset as it is', () => {
    const text = '<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.1//EN" "http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd">\n<html><body><p>&lt;!ENTITY x "y"&gt;</p></body></html>';
    expect(boundedEntities(text)).toBe(text);
  });
});
