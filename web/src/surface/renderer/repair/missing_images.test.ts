// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { showMissingImages } from './missing_images';

describe('showMissingImages', () => {
  it('puts a box with the alternative text where an image fails, and leaves the others', async () => {
    document.body.innerHTML = '<p>Before <img id="gone" src="blob:gone" alt="A harbour at dusk"/> after</p><p><img id="bare" src="blob:bare"/></p><p><img id="fine" src="blob:fine" alt="fine"/></p>';
    // "gone" failed before it was watched, "bare" fails afterwards.
    const decoded = (ok: boolean) => () => (ok ? Promise.resolve() : Promise.reject(new Error('EncodingError')));
    for (const img of Array.from(document.querySelectorAll('img'))) Object.defineProperty(img, 'decode', { value: decoded(img.id !== 'gone') });
    const missing: string[] = [];
    showMissingImages(document, (name) => missing.push(name));
    await Promise.resolve();
    await Promise.resolve();
    document.getElementById('bare')!.dispatchEvent(new Event('error'));
    const boxes = Array.from(document.querySelectorAll('.bq-missing-image'));
    expect(boxes.map((b) => b.textContent)).toEqual(['A harbour at dusk', '\u00a0']);
    expect(boxes[0].getAttribute('aria-label')).toBe('A harbour at dusk');
    expect(boxes[0].parentElement!.textContent).toBe('Before A harbour at dusk after');
    expect(document.getElementById('fine')).not.toBeNull();
    // Told by the alternative text when the renderer's address names no file.
    expect(missing).toEqual(['A harbour at dusk', '']);
  });

  it('tells a missing image by the file it names in the book', () => {
    document.body.innerHTML = '<p><img id="named" src="../images/map.png" alt="Map"/></p>';
    const missing: string[] = [];
    showMissingImages(document, (name) => missing.push(name));
    document.getElementById('named')!.dispatchEvent(new Event('error'));
    expect(missing).toEqual(['../images/map.png']);
  });
});
