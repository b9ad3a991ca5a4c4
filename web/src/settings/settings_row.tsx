// One labelled row of a settings page, with the error of its control below,
// the row of one text field of a form, and the text field that saves a
// stored value by itself.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { FieldEdit } from './field_edit';

// `errorId`: the id the error is given, for the control it is about to
// name it with aria-describedby.
export function Row({ label, htmlFor, error, errorId, children }: { label: string; htmlFor?: string; error?: string; errorId?: string; children: ComponentChildren }) {
  return (
    <div class="settings-row">
      {htmlFor ? (
        <label class="settings-label" for={htmlFor}>
          {label}
        </label>
      ) : (
        <div class="settings-label">{label}</div>
      )}
      <div class="settings-control">{children}</div>
      {error && (
        <div class="error-line settings-error" id={errorId} role="alert">
          {error}
        </div>
      )}
    </div>
  );
}

export function TextRow({ id, label, value, placeholder = '', onInput }: { id: string; label: string; value: string; placeholder?: string; onInput: (value: string) => void }) {
  return (
    <Row label={label} htmlFor={id}>
      <input id={id} class="text-input" value={value} placeholder={placeholder} autocomplete="off" onInput={(e) => onInput((e.target as HTMLInputElement).value)} />
    </Row>
  );
}

export interface SavedFieldProps {
  id?: string;
  // The stored value the field edits.
  value: string;
  // Stores the typed text (trimmed); false when it was refused.
  save: (text: string) => Promise<boolean>;
  // Saves after this pause in typing too, besides Enter and leaving.
  pauseMs?: number | null;
  // The field never shows the stored value (a key, a name to add).
  blank?: boolean;
  type?: string;
  placeholder?: string;
  label?: string;
  disabled?: boolean;
  // The text the field shows, each time it changes, for the controls
  // beside it that use it.
  onEdit?: (text: string) => void;
}

// A text field over a stored value: what the user types is never replaced
// while they type, and is saved on Enter, on leaving the field (or when the
// field goes away) and, where asked, after a pause in typing.
export function SavedField({ id, value, save, pauseMs = null, blank = false, type = 'text', placeholder = '', label, disabled, onEdit }: SavedFieldProps) {
  const [, redraw] = useState(0);
  const saveNow = useRef(save);
  saveNow.current = save;
  const edit = useRef<FieldEdit | null>(null);
  edit.current ??= new FieldEdit({ save: (text) => saveNow.current(text), pauseMs, blank, onChange: () => redraw((n) => n + 1) });
  const e = edit.current;
  useEffect(() => () => void e.blur(), [e]);
  const shown = e.show(value);
  const told = useRef(shown);
  useEffect(() => {
    if (told.current === shown) return;
    told.current = shown;
    onEdit?.(shown);
  });
  return (
    <input
      id={id}
      class="text-input"
      type={type}
      autocomplete="off"
      spellcheck={false}
      aria-label={label}
      disabled={disabled}
      value={shown}
      placeholder={placeholder}
      onFocus={() => e.focus()}
      onInput={(ev) => e.input((ev.target as HTMLInputElement).value)}
      onBlur={() => void e.blur()}
      onKeyDown={(ev) => ev.key === 'Enter' && void e.enter()}
    />
  );
}
