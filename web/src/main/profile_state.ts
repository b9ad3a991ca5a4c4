// The reading home's line about the AI reading profile, from the audit's
// `ai_state`: whether a model-written profile is current, when the last
// analysis ran, and when a failed one is tried again.
import { t, type MessageKey } from '../i18n';
import { formatDateTime } from '../i18n/format';
import type { ProfileAuditOverview } from '../ipc/replies';

export type { ProfileAuditOverview };
export type ProfileAiState = ProfileAuditOverview['ai_state'];

export type ProfileTone = 'current' | 'stale' | 'failed' | 'none';

export interface ProfileStateLine {
  tone: ProfileTone;
  text: string;
  // The last failure's text, shown under the line.
  error: string | null;
}

export function profileStateLine(state: ProfileAiState, locale: string): ProfileStateLine {
  // A failure after the last success is what the reader needs to know.
  const failedSince = state.failure_count > 0 && (state.last_success_at === null || (state.last_attempt_at ?? 0) > state.last_success_at);
  if (failedSince) {
    const retry = state.next_retry_at !== null ? t('reading.profile.retry_at', { when: formatDateTime(state.next_retry_at, locale) }) : '';
    return { tone: 'failed', text: `${t('reading.profile.failed', { count: state.failure_count })}${retry ? ` ${retry}` : ''}`, error: state.last_error };
  }
  if (state.has_current_ai_profile && state.last_success_at !== null) return { tone: 'current', text: t('reading.profile.current', { when: formatDateTime(state.last_success_at, locale) }), error: null };
  if (state.last_success_at !== null) return { tone: 'stale', text: t('reading.profile.stale', { when: formatDateTime(state.last_success_at, locale) }), error: null };
  return { tone: 'none', text: t('reading.profile.none'), error: null };
}

const kReadinessLevels = ['insufficient', 'analyzable', 'stable'] as const;

// The readiness of the reading profile built from the library (0 to 100),
// worded so that it is not taken for the AI profile's state beside it.
export function profileReadiness(audit: Pick<ProfileAuditOverview, 'overall_index' | 'level'>): string {
  const level = (kReadinessLevels as readonly string[]).includes(audit.level) ? audit.level : 'insufficient';
  return t('reading.profile.index', { index: audit.overall_index, level: t(`reading.profile.level.${level}` as MessageKey) });
}
