// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { markNames, renameMarks } from './read_aloud_cutter';

const kSsml = '<speak xmlns="http://www.w3.org/2001/10/synthesis" xml:lang="en"><mark name="0"/>First one. <emphasis><mark name="1"/>Second &amp; last.</emphasis></speak>';

describe('read-aloud marks', () => {
  it('renames every mark to its sentence and keeps the text and markup', () => {
    const cfis: Record<string, string> = { '0': 'epubcfi(/6/4!/4/2,/1:0,/1:10)', '1': 'epubcfi(/6/4!/4/2,/3/1:0,/3/1:16)' };
    const renamed = renameMarks(kSsml, (name) => cfis[name] ?? null);
    expect(markNames(renamed)).toEqual([cfis['0'], cfis['1']]);
    expect(renamed).toContain('First one. ');
    expect(renamed).toContain('Second &amp; last.');
    expect(renamed).toContain('<emphasis>');
  });

  it('keeps the name of a mark it finds no sentence for, and leaves text that is not XML alone', () => {
    expect(markNames(renameMarks(kSsml, (name) => (name === '1' ? 'x' : null)))).toEqual(['0', 'x']);
    expect(renameMarks('<speak><mark name="0"/>', () => 'y')).toBe('<speak><mark name="0"/>');
  });
});
