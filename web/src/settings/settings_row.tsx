// One labelled row of a settings page, with the error of its control below.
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
