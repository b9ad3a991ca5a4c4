// Settings → Sync, the changes that could not be merged: shown only while
// there are open conflicts, one item per conflict with this computer's
// version and the other device's side by side, each with its button.
// After a choice the focus goes to the next conflict's first button, or to
// the line saying that every change is merged.
import { useEffect, useMemo, useRef } from 'preact/hooks';
import { t, type MessageKey } from '../i18n';
import { formatDateTime } from '../i18n/format';
import type { ConflictMember, ConflictVersion, OpenSyncConflict } from '../ipc';
import type { ConflictSide } from '../sync/conflict_records';
import { useStore } from '../store';
import type { SyncScheduler } from '../sync/scheduler';
import { SyncConflictsController } from './sync_conflicts';

const kKinds = new Set(['note', 'note_block', 'book_folder', 'book_tag', 'highlight', 'bookmark', 'ask_book_thread', 'ask_book_message']);
const kShownMembers: Exclude<ConflictMember, 'deleted'>[] = ['title', 'text', 'name', 'color', 'style'];

function kindText(type: string): string {
  return t(`settings.sync.conflicts.kind.${kKinds.has(type) ? type : 'other'}` as MessageKey);
}

// The record in words: its kind and its label.
export function conflictRecordText(conflict: OpenSyncConflict): string {
  return `${kindText(conflict.entity_type)} “${conflict.label ?? t('settings.sync.conflicts.unnamed')}”`;
}

function sideText(conflict: OpenSyncConflict, side: ConflictSide): string {
  if (side === 'this_device') return t('settings.sync.conflicts.this_device');
  const name = conflict.other_device.device_name;
  return name ?? t('settings.sync.conflicts.other_device');
}

// The members the two versions differ in; all that either has when the
// difference lies in none of them.
function shownMembers(conflict: OpenSyncConflict): Exclude<ConflictMember, 'deleted'>[] {
  const differing = kShownMembers.filter((m) => conflict.differing.includes(m));
  if (differing.length) return differing;
  return kShownMembers.filter((m) => conflict.this_device.content[m] !== null || conflict.other_device.content[m] !== null);
}

function MemberValue({ member, value }: { member: ConflictMember; value: string | null }) {
  if (value === null || value === '') return <span class="muted">{t('settings.sync.conflicts.empty')}</span>;
  if (member === 'color') {
    return (
      <span class="sync-conflict-colour">
        <span class="sync-conflict-swatch" style={{ background: value }} aria-hidden="true" />
        {value}
      </span>
    );
  }
  if (member === 'style') return <>{t(`settings.sync.conflicts.style.${value}` as MessageKey)}</>;
  return <>{value}</>;
}

function Version({ c, conflict, side }: { c: SyncConflictsController; conflict: OpenSyncConflict; side: ConflictSide }) {
  const { busy } = useStore(c.ui);
  const version: ConflictVersion = conflict[side];
  const headingId = `sync-conflict-${conflict.uuid}-${side}`;
  const record = conflictRecordText(conflict);
  return (
    <div class="sync-conflict-version" role="group" aria-labelledby={headingId} data-side={side} data-current={version.current ? 'true' : 'false'}>
      <div class="sync-conflict-side" id={headingId}>
        {sideText(conflict, side)}
        {version.current && <span class="sync-tag"> · {t('settings.sync.conflicts.current')}</span>}
      </div>
      {version.content.deleted ? (
        <p class="sync-conflict-deleted">{t('settings.sync.conflicts.deleted')}</p>
      ) : (
        <dl class="sync-conflict-members">
          {shownMembers(conflict).map((member) => (
            <>
              <dt>{t(`settings.sync.conflicts.member.${member}` as MessageKey)}</dt>
              <dd data-member={member}>
                <MemberValue member={member} value={version.content[member]} />
              </dd>
            </>
          ))}
        </dl>
      )}
      {version.changed_at !== null && <div class="muted sync-conflict-time">{t('settings.sync.conflicts.changed_at', { time: formatDateTime(version.changed_at) })}</div>}
      {conflict.resolvable && (
        <button
          type="button"
          class={version.current ? 'button' : 'button primary'}
          data-keep={side}
          disabled={busy !== null}
          aria-label={t(side === 'this_device' ? 'settings.sync.conflicts.keep_this_named' : 'settings.sync.conflicts.keep_other_named', { record, device: sideText(conflict, side) })}
          onClick={() => void c.resolve(conflict.uuid, side)}
        >
          {t(side === 'this_device' ? 'settings.sync.conflicts.keep_this' : 'settings.sync.conflicts.keep_other')}
        </button>
      )}
    </div>
  );
}

function ConflictItem({ c, conflict }: { c: SyncConflictsController; conflict: OpenSyncConflict }) {
  const { error } = useStore(c.ui);
  const titleId = `sync-conflict-${conflict.uuid}-title`;
  const failed = error?.uuid === conflict.uuid ? error.text : null;
  return (
    <li class="sync-conflict" data-conflict={conflict.uuid} data-kind={conflict.entity_type} aria-labelledby={titleId}>
      <div class="sync-conflict-title" id={titleId}>
        <span class="sync-conflict-kind">{kindText(conflict.entity_type)}</span> {conflict.label ?? t('settings.sync.conflicts.unnamed')}
        {conflict.book_title && <span class="muted"> · {t('settings.sync.conflicts.in_book', { book: conflict.book_title })}</span>}
      </div>
      <div class="sync-conflict-versions">
        <Version c={c} conflict={conflict} side="this_device" />
        <Version c={c} conflict={conflict} side="other_device" />
      </div>
      {!conflict.resolvable && <p class="muted">{t('settings.sync.conflicts.unsupported')}</p>}
      {failed && (
        <div class="error-line" role="alert">
          {failed}
        </div>
      )}
    </li>
  );
}

export function SyncConflicts({ scheduler }: { scheduler: SyncScheduler | null }) {
  const c = useMemo(() => new SyncConflictsController(scheduler), [scheduler]);
  const { conflicts, settled, error } = useStore(c.ui);
  const section = useRef<HTMLElement>(null);
  const done = useRef<HTMLParagraphElement>(null);
  useEffect(() => {
    void c.open();
    return () => c.close();
  }, [c]);
  // A choice made from the keyboard leaves the focus on what comes next:
  // the conflict now in the settled one's place, else the line saying all
  // is merged.
  useEffect(() => {
    if (!settled) return;
    const items = section.current?.querySelectorAll<HTMLElement>('.sync-conflict');
    if (items?.length) {
      items[Math.min(settled.index, items.length - 1)].querySelector<HTMLButtonElement>('button[data-keep]')?.focus();
    } else {
      done.current?.focus();
    }
  }, [settled]);
  if (!conflicts.length) {
    return (
      <>
        {settled && (
          <p class="muted" id="settings-sync-conflicts-done" role="status" tabIndex={-1} ref={done}>
            {t('settings.sync.conflicts.all_merged')}
          </p>
        )}
        {error?.uuid === null && <div class="error-line">{error.text}</div>}
      </>
    );
  }
  return (
    <section class="sync-conflicts" id="settings-sync-conflicts" aria-labelledby="settings-sync-conflicts-heading" ref={section}>
      <h3 id="settings-sync-conflicts-heading">{t('settings.sync.conflicts.heading', { count: conflicts.length })}</h3>
      <p class="muted">{t('settings.sync.conflicts.hint')}</p>
      <ul class="sync-conflict-list">
        {conflicts.map((conflict) => (
          <ConflictItem c={c} conflict={conflict} key={conflict.uuid} />
        ))}
      </ul>
      <p class="visually-hidden" role="status">
        {settled ? t(settled.side === 'this_device' ? 'settings.sync.conflicts.kept_this' : 'settings.sync.conflicts.kept_other') : ''}
      </p>
    </section>
  );
}
