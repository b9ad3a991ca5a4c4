// The control the Settings panel gives the focus to as it opens or comes to
// the front again: its section's tab. The window asks for it whether or not
// the panel's own code is loaded yet, so it stands apart from the view.
export function settingsFocusTarget(panel: ParentNode | null): HTMLElement | null {
  return panel?.querySelector<HTMLElement>('.settings-sections [aria-selected="true"]') ?? null;
}
