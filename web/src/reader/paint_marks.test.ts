import { describe, expect, it, vi } from 'vitest';
import { PaintMarks } from './paint_marks';

type Step = 'forget' | 'open' | 'turn' | 'key-turn' | 'relocate' | 'paint';

// The marks each paint completed, in order.
function paintsAfter(steps: Step[]): Array<string | null> {
  const marks = new PaintMarks();
  const completed: Array<string | null> = [];
  for (const step of steps) {
    if (step === 'forget') marks.forgetPaints();
    else if (step === 'open') marks.opening();
    else if (step === 'turn') marks.turnAsked();
    else if (step === 'key-turn') marks.turnAsked(performance.timeOrigin + performance.now());
    else if (step === 'relocate') marks.relocated();
    else completed.push(marks.painted(performance.timeOrigin + performance.now()));
  }
  return completed;
}

describe('PaintMarks', () => {
  vi.spyOn(console, 'info').mockImplementation(() => {});
  it.each<[string, Step[], Array<string | null>]>([
    ['an opening completes its first page', ['open', 'relocate', 'paint'], ['first-page']],
    ['a turn completes the page turned to', ['open', 'relocate', 'paint', 'turn', 'relocate', 'paint'], ['first-page', 'turned']],
    ['a key turn in the book completes too', ['key-turn', 'relocate', 'paint'], ['turned']],
    ['a turn asked while the book opens leaves the opening to the first page', ['open', 'turn', 'relocate', 'paint'], ['first-page']],
    ['a relocation nobody asked for completes nothing', ['relocate', 'paint'], [null]],
    ['a paint without a relocation completes nothing', ['paint'], [null]],
    ['a second relocation before the paints completes nothing of its own', ['turn', 'relocate', 'relocate', 'paint', 'paint'], ['turned', null]],
    ["another book's opening drops the paints of the book before", ['turn', 'relocate', 'forget', 'open', 'relocate', 'paint'], ['first-page']],
  ])('%s', (_, steps, completed) => expect(paintsAfter(steps)).toEqual(completed));
});
