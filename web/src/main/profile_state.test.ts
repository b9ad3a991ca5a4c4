import { describe, expect, it } from 'vitest';
import { profileReadiness, profileStateLine, type ProfileAiState } from './profile_state';

const state = (s: Partial<ProfileAiState>): ProfileAiState => ({ last_success_at: null, last_attempt_at: null, failure_count: 0, next_retry_at: null, last_error: null, has_current_ai_profile: false, ...s });

describe('profileStateLine', () => {
  it.each<[string, Partial<ProfileAiState>, string]>([
    ['never analysed', {}, 'none'],
    ['current', { last_success_at: 100, last_attempt_at: 100, has_current_ai_profile: true }, 'current'],
    ['evidence moved on since the last analysis', { last_success_at: 100, last_attempt_at: 100 }, 'stale'],
    ['failed after a success', { last_success_at: 100, last_attempt_at: 200, failure_count: 2, next_retry_at: 3800, last_error: 'HTTP 500' }, 'failed'],
    ['failed before any success', { last_attempt_at: 200, failure_count: 1, next_retry_at: 2000 }, 'failed'],
    // An old failure count with a later success reads as the success.
    ['succeeded after failing', { last_success_at: 300, last_attempt_at: 300, failure_count: 1, has_current_ai_profile: true }, 'current'],
  ])('%s', (_, s, tone) => {
    expect(profileStateLine(state(s), 'en').tone).toBe(tone);
  });

  it('tells the failure count, the next try and the error', () => {
    const line = profileStateLine(state({ last_attempt_at: 200, failure_count: 2, next_retry_at: 3800, last_error: 'HTTP 500' }), 'en');
    expect(line.text).toContain('2');
    expect(line.text).toContain('1970');
    expect(line.error).toBe('HTTP 500');
  });
});

describe('profileReadiness', () => {
  it.each([
    [0, 'insufficient', 'Readiness 0 of 100: too little reading yet to analyse'],
    [55, 'analyzable', 'Readiness 55 of 100: enough reading to analyse'],
    [80, 'stable', 'Readiness 80 of 100: settled'],
    [3, 'unknown', 'Readiness 3 of 100: too little reading yet to analyse'],
  ])('%d (%s) reads "%s"', (overall_index, level, text) => {
    expect(profileReadiness({ overall_index, level })).toBe(text);
  });
});
