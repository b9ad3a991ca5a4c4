import { describe, expect, it } from 'vitest';
import { timeLeftText } from './reader_bottom_bar';

describe('the time left the bottom bar tells', () => {
  it.each([
    ['minutes of the section left', 3.2, '3 min left in chapter'],
    ['a minute and a half left', 1.5, '2 min left in chapter'],
    ["the section's end on the screen", 0, 'End of chapter'],
    ['less than a minute left', 0.4, null],
    ['a time the renderer cannot tell', null, null],
  ])('%s (%s) reads %s', (_, minutes, text) => {
    expect(timeLeftText(minutes)).toBe(text);
  });
});
