// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { followViewShown, type HiddenViewPage } from './hidden_view';

// The page as the engine shows and hides it.
function page(hidden: boolean) {
  let listener: (() => void) | null = null;
  const p = {
    visibilityState: (hidden ? 'hidden' : 'visible') as DocumentVisibilityState,
    get body() {
      return document.body;
    },
    get activeElement() {
      return document.activeElement;
    },
    addEventListener: (_: 'visibilitychange', l: () => void) => (listener = l),
    removeEventListener: () => (listener = null),
    set(state: DocumentVisibilityState) {
      p.visibilityState = state;
      listener?.();
    },
  };
  return p satisfies HiddenViewPage;
}

describe('followViewShown', () => {
  it('takes a hidden page out of the tree and gives the focus back when it is shown', () => {
    document.body.innerHTML = '<button id="cover">Harbour Notes</button><button id="other">Other</button>';
    document.body.inert = false;
    const cover = document.getElementById('cover')!;
    cover.focus();
    const p = page(false);
    const stop = followViewShown(p);
    expect(document.body.inert).toBe(false);
    p.set('hidden');
    expect(document.body.inert).toBe(true);
    expect(document.body.getAttribute('aria-hidden')).toBe('true');
    // Its focused cover is no second focused object beside the shown page's.
    expect(document.activeElement).not.toBe(cover);
    p.set('visible');
    expect(document.body.inert).toBe(false);
    expect(document.body.hasAttribute('aria-hidden')).toBe(false);
    expect(document.activeElement).toBe(cover);
    stop();
  });

  it('starts hidden for a page made behind another, and keeps a focus given meanwhile', () => {
    document.body.innerHTML = '<button id="a">A</button><button id="b">B</button>';
    document.body.inert = false;
    document.getElementById('a')!.focus();
    const p = page(true);
    followViewShown(p);
    expect(document.body.inert).toBe(true);
    p.set('visible');
    document.getElementById('b')!.focus();
    p.set('hidden');
    document.getElementById('b')!.remove();
    p.set('visible');
    // What held the focus left the page: nothing is forced.
    expect(document.body.inert).toBe(false);
    expect(document.activeElement === null || document.activeElement === document.body).toBe(true);
  });

  it('gives the focus to the fallback when what held it was drawn again', () => {
    document.body.innerHTML = '<nav><button id="tab">Reading</button></nav><ul><li><button id="card">Harbour Notes</button></li></ul>';
    document.body.inert = false;
    document.getElementById('card')!.focus();
    const p = page(false);
    followViewShown(p, () => document.getElementById('tab'));
    p.set('hidden');
    document.querySelector('ul')!.innerHTML = '<li><button>Harbour Notes</button></li>';
    p.set('visible');
    expect(document.activeElement).toBe(document.getElementById('tab'));
    // Hidden while nothing held the focus (a panel closed under it).
    document.getElementById('tab')!.blur();
    p.set('hidden');
    p.set('visible');
    expect(document.activeElement).toBe(document.getElementById('tab'));
  });

  it('gives the focus to the fallback when what held it is behind a part opened while the page was hidden', () => {
    // The settings opened as the library comes to the front, before it is
    // shown: their own focus was refused in the inert page, and the rest of
    // the page was made inert behind them.
    document.body.innerHTML = '<main id="library"><button id="card">Harbour Notes</button></main><div id="panel"><button id="section">General</button></div>';
    document.body.inert = false;
    document.getElementById('card')!.focus();
    const p = page(false);
    followViewShown(p, () => document.getElementById('section'));
    p.set('hidden');
    document.getElementById('library')!.setAttribute('inert', '');
    p.set('visible');
    expect(document.activeElement).toBe(document.getElementById('section'));
    // Closed, the part gives the page back: the focus held then comes back.
    document.getElementById('library')!.removeAttribute('inert');
    document.getElementById('card')!.focus();
    p.set('hidden');
    p.set('visible');
    expect(document.activeElement).toBe(document.getElementById('card'));
  });
});
