// One labelled row of a settings page, with the error of its control below,
// and the row of one text field of a form.
import type { ComponentChildren } from 'preact';

export function Row({ label, htmlFor, error, children }: { label: string; htmlFor?: string; error?: string; children: ComponentChildren }) {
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
        <div class="error-line settings-error" role="alert">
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
