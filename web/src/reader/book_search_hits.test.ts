import { describe, expect, it } from 'vitest';
import { nearForms, type MarkedHit } from '../search/marked_hits';
import { bookSearchHits } from './book_search_hits';
import { searchHit as hit } from './book_search_test_support';

const listed = (hits: MarkedHit[]) => hits.map(({ hit, near }) => [hit.section_index, hit.snippet, near ? 'near' : 'exact']);

describe('bookSearchHits', () => {
  it('lists the exact hits first and leaves out the chunks with nothing to mark', () => {
    // The shape of the reply for "Manhattoes" in Moby-Dick: one exact hit,
    // then chunks the engine matched loosely, mostly without the word.
    const reply = [
      hit(6, '...your insular city of the <mark>Manhattoes</mark>, belted round', 'exact_contiguous', ['Manhattoes']),
      hit(7, '...Quitting the good city of old Manhatto, I duly arrived', 'scattered_approximate'),
      hit(3, '...calling upon his officers to manhandle that scoundrel', 'scattered_approximate'),
      hit(2, '...hardly regard any creature of the deep', 'scattered_approximate'),
      hit(1, 'Chapter 107. The Carpenter. Seat thyself sultanically', null),
      hit(9, '...the MANHATTOES again', 'exact_contiguous', ['Manhattoes']),
    ];
    expect(listed(bookSearchHits(reply, 'Manhattoes'))).toEqual([
      [6, '...your insular city of the <mark>Manhattoes</mark>, belted round', 'exact'],
      [9, '...the <mark>MANHATTOES</mark> again', 'exact'],
      [7, '...Quitting the good city of old <mark>Manhatto</mark>, I duly arrived', 'near'],
    ]);
  });

  it.each([
    ['a hit without evidence that holds the query as typed (a page of a PDF)', hit(4, 'the white whale', null, ['white whale']), 'white whale', [[4, 'the <mark>white whale</mark>', 'exact']]],
    ['a hit without evidence or marked terms', hit(4, 'the white whale', null), 'white whale', []],
    ['an exact hit whose snippet lost the word keeps it marked where a form stands', hit(4, 'the Whale-ship sails', 'exact_contiguous'), 'whaleship', [[4, 'the <mark>Whale-ship</mark> sails', 'exact']]],
    ['the snippet stays escaped', hit(4, 'Tom &amp; Manhatto &lt;b&gt;', 'ordered_approximate'), 'Manhattoes', [[4, 'Tom &amp; <mark>Manhatto</mark> &lt;b&gt;', 'near']]],
    [
      'a hit holding some of the words of the query marks those words alone',
      hit(5, '...observing the whales spouting and sporting with each other, when one observed: there —pointing', 'scattered_approximate'),
      'processions of the whale',
      [[5, '...observing <mark>the</mark> <mark>whales</mark> spouting and sporting with each other, when one observed: there —pointing', 'near']],
    ],
  ])('%s', (_, reply, query, expected) => {
    expect(listed(bookSearchHits([reply], query))).toEqual(expected);
  });
});

describe('nearForms', () => {
  const marked = (text: string, query: string) => nearForms(text, query).map((r) => text.slice(r.start, r.end));
  it.each([
    ['a word sharing most of the query, widened to the whole word', 'old Manhatto, I', 'Manhattoes', ['Manhatto']],
    ['a word sharing only its first letters', 'to manhandle that', 'Manhattoes', []],
    ['accents and case do not count', 'the Café opened', 'cafe', ['Café']],
    ['each word of the query on its own', 'white whales swim', 'white whale', ['white', 'whales']],
    ['in text without spaces only the shared run', '我们的大白鲸很大', '大白鲸鱼', ['大白鲸']],
    ['a query word too short to judge', 'an ox', 'ox', []],
    ['a word of three letters marks only itself, in any case', 'The other ones there. These? THE, they', 'the', ['The', 'THE']],
    ['a word of four letters likewise', 'a cafe, three cafes, one Café', 'cafe', ['cafe', 'Café']],
    ['a short word inside a hyphened word is not marked', 'the mast-heads of whale-ships', 'the whale', ['the', 'whale']],
    ['a run does not go across the space between two words', 'with each other', 'witheach', []],
    ['nor across a stop and a space', 'the cymballed procession.* *See subsequent', 'processions', ['procession']],
  ])('%s', (_, text, query, expected) => {
    expect(marked(text, query)).toEqual(expected);
  });
});
