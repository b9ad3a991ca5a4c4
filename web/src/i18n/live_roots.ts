// Preact roots that are drawn again when the interface language changes:
// views read their texts while they render, so a new language needs a new
// render of every root, not only of the shell's data-i18n elements.
import { cloneElement, render, type VNode } from 'preact';

const roots: Array<{ vnode: VNode; host: Element }> = [];

export function renderLiveRoot(vnode: VNode, host: Element): void {
  roots.push({ vnode, host });
  render(vnode, host);
}

// A cloned root vnode is new to the differ, so each root component and
// everything below it renders again; state held in hooks is kept.
export function renderLiveRootsAgain(): void {
  for (const { vnode, host } of roots) render(cloneElement(vnode), host);
}
