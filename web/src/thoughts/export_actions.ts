// The Thoughts export, share cards and moving notes to another edition, as
// the Thoughts view, the reader's notes panel and the detail sheet use
// them: each call asks the back end and the user's file dialog, and gives
// back what to show.
import { t } from '../i18n';
import { invoke } from '../ipc';

import type { PreparedExport, ShareImage } from '../ipc';

export type { PreparedExport, ShareImage };

export interface ExportChoice {
  bookUuid: string | null;
  order: 'newest' | 'oldest' | 'reading';
  groupByBook: boolean;
  includeTime: boolean;
  includeLocation: boolean;
}

export interface MigrationFailure {
  kind: 'note' | 'highlight';
  uuid: string;
  reason: string;
}

export interface MigrationResult {
  copied: number;
  already_present: number;
  failures: MigrationFailure[];
}

// The export options the back end reads, with the labels in the user's
// language and the user's UTC offset now.
export function exportOptions(choice: ExportChoice, now: Date = new Date()): Record<string, unknown> {
  return {
    book_uuid: choice.bookUuid,
    show_notes: true,
    show_highlights: true,
    group_by_book: choice.groupByBook,
    order: choice.order,
    time_field: 'created',
    include_time: choice.includeTime,
    include_location: choice.includeLocation,
    utc_offset_seconds: -now.getTimezoneOffset() * 60,
    labels: {
      title: t('thoughts.export.doc_title'),
      note: t('thoughts.export.note'),
      highlight: t('thoughts.export.highlight'),
      unassociated: t('thoughts.export.unassociated'),
      unlocated: t('thoughts.export.unlocated'),
      ai: t('thoughts.export.ai'),
      incomplete: t('thoughts.export.incomplete'),
    },
  };
}

export async function prepareExport(choice: ExportChoice): Promise<PreparedExport> {
  return (await invoke('prepare_thoughts_export', { options: exportOptions(choice) })) as PreparedExport;
}

async function chooseSavePath(defaultPath: string, filterName: string, extension: string): Promise<string | null> {
  const picked = (await invoke('plugin:dialog|save', {
    title: t('thoughts.export.save_title'),
    defaultPath,
    filters: [{ name: filterName, extensions: [extension] }],
  })) as string | null;
  return picked || null;
}

// Asks where to save and saves; false when the user cancelled.
export async function saveExport(prepared: PreparedExport): Promise<boolean> {
  const path = await chooseSavePath(prepared.filename, t('thoughts.export.markdown_filter'), 'md');
  if (!path) return false;
  await invoke('save_thoughts_export', { path, markdown: prepared.markdown });
  return true;
}

export async function prepareShareImage(kind: 'note' | 'highlight', uuid: string): Promise<ShareImage> {
  return (await invoke('prepare_thought_image_share', {
    request: { kind, uuid, omitted_label: t('thoughts.share.omitted'), ai_label: t('thoughts.export.ai') },
  })) as ShareImage;
}

export async function saveShareImage(image: ShareImage): Promise<boolean> {
  const path = await chooseSavePath(image.filename, t('thoughts.share.png_filter'), 'png');
  if (!path) return false;
  await invoke('save_reader_image', { encoded: image.encoded, outputPath: path });
  return true;
}

export async function migrateNotes(sourceBookUuid: string, targetBookUuid: string): Promise<MigrationResult> {
  return (await invoke('migrate_thoughts', { sourceBookUuid, targetBookUuid })) as MigrationResult;
}

// What a failure's reason means to the user.
export function migrationReasonText(reason: string): string {
  switch (reason) {
    case 'not_found':
      return t('migration.reason.not_found');
    case 'ambiguous':
      return t('migration.reason.ambiguous');
    case 'changed':
      return t('migration.reason.changed');
    case 'target_conflict':
      return t('migration.reason.target_conflict');
    case 'unsupported_source':
      return t('migration.reason.unsupported_source');
    default:
      return t('migration.reason.other', { reason });
  }
}

// One line per reason with its count, most frequent first.
export function summariseFailures(failures: MigrationFailure[]): { reason: string; count: number }[] {
  const counts = new Map<string, number>();
  for (const f of failures) counts.set(f.reason, (counts.get(f.reason) ?? 0) + 1);
  return [...counts].map(([reason, count]) => ({ reason, count })).sort((a, b) => b.count - a.count || a.reason.localeCompare(b.reason));
}
