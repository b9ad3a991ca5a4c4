// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { freshenPageMedia } from './page_media';

describe('a page player’s first Play', () => {
  it('starts it again from a fresh load at the place asked, once per player, and leaves other plays alone', () => {
    const doc = document.implementation.createHTMLDocument('page');
    doc.body.innerHTML = '<audio id="a" controls></audio><video id="v"></video><div id="d"></div>';
    const calls: string[] = [];
    for (const id of ['a', 'v']) {
      const media = doc.getElementById(id) as HTMLMediaElement;
      let time = id === 'v' ? 12 : 0;
      Object.defineProperty(media, 'currentTime', { get: () => time, set: (t: number) => void calls.push(`${id} seek ${(time = t)}`), configurable: true });
      media.load = () => void calls.push(`${id} load`);
      media.play = async () => void calls.push(`${id} play`);
    }
    freshenPageMedia(doc);
    const play = (id: string) => doc.getElementById(id)!.dispatchEvent(new Event('play'));
    play('a');
    play('a');
    play('v');
    play('d');
    expect(calls).toEqual(['a load', 'a play', 'v load', 'v seek 12', 'v play']);
  });
});
