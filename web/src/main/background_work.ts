// The process's background duties: the start-up search maintenance, the
// tray icon with its menu, and the pacing of synchronisation. One page of
// the process holds them at a time: the library page once it is loaded, or,
// while it is not (a reader opened with a book from the command line, the
// library page left unloaded behind it), the reader, which the back end
// names. The library page takes them over when it loads and says so; the
// back end then names it to the reader, which stops pacing (a run the two
// might start together is one run: the back end's lease joins the second).
import { t } from '../i18n';
import { emit, invoke, kBackgroundDutiesTakenEvent, kBackgroundHostEvent, kTrayImportEvent, listen } from '../ipc';
import { pageSchedulerDeps, SyncScheduler } from '../sync/scheduler';
import { showTray } from './native_menu';

export interface Pacer {
  stop(): void;
}

export interface HostDuties<S extends Pacer> {
  // Runs once per process in the back end; a later call does nothing.
  startMaintenance(): void;
  // Puts up the tray icon, or gives the one another page put up this
  // page's menu; `importBooks` is its import item.
  showTray(importBooks: () => void): void;
  startScheduler(): S;
}

// The duties as one page holds them: taken at most once while held, the
// scheduler stopped when they are handed over.
export class BackgroundHost<S extends Pacer> {
  private scheduler: S | null = null;

  constructor(
    private readonly label: string,
    private readonly duties: HostDuties<S>,
    private readonly importBooks: () => void,
  ) {}

  holding(): boolean {
    return this.scheduler !== null;
  }

  // The scheduler this page runs; the same one when already held.
  take(): S {
    if (this.scheduler) return this.scheduler;
    console.info(`[background] the ${this.label} page holds the background duties`);
    this.duties.startMaintenance();
    this.duties.showTray(this.importBooks);
    this.scheduler = this.duties.startScheduler();
    holder = this;
    return this.scheduler;
  }

  // The tray stays up until the page taking over gives it its own menu.
  release(): void {
    if (!this.scheduler) return;
    console.info(`[background] the ${this.label} page hands the background duties over`);
    this.scheduler.stop();
    this.scheduler = null;
    if (holder === this) holder = null;
  }

  // Gives the tray its menu again, in the interface language now.
  relabelTray(): void {
    if (this.scheduler) this.duties.showTray(this.importBooks);
  }
}

// The host of this page that holds the duties, if any.
let holder: { relabelTray(): void } | null = null;

// After the interface language changed: the tray menu of this page, if it
// holds the duties, reads in the new language.
export function relabelTray(): void {
  holder?.relabelTray();
}

// `maintenanceAfter`: the start-up search maintenance (which may index a
// whole library) waits for it, so that it does not take the processor from
// what the user sees first.
export function pageDuties(maintenanceAfter: Promise<unknown> = Promise.resolve()): HostDuties<SyncScheduler> {
  return {
    startMaintenance: () =>
      void maintenanceAfter
        .catch(() => {})
        .then(() => invoke('start_startup_search_maintenance'))
        .catch(() => {}),
    showTray: (importBooks) =>
      void showTray('Brindle Quay', [
        { text: t('tray.show'), run: () => void invoke('plugin:window|show', {}).then(() => invoke('plugin:window|set_focus', {})).catch(() => {}) },
        { text: t('tray.import'), run: importBooks },
        { text: t('tray.quit'), run: () => void invoke('plugin:window|close', {}).catch(() => {}) },
      ]),
    startScheduler: () => {
      const scheduler = new SyncScheduler(pageSchedulerDeps());
      scheduler.startListening();
      return scheduler;
    },
  };
}

// The library page: takes the duties over from any page that held them.
export function hostInLibrary<S extends Pacer>(duties: HostDuties<S>, importBooks: () => void): S {
  emit(kBackgroundDutiesTakenEvent);
  return new BackgroundHost('main', duties, importBooks).take();
}

// A page other than the library's (`label`): holds the duties while the
// back end names it, from when `settled` resolves (its book shown or
// failed, so they do not slow the first page), until another page takes
// them. Its tray's import item asks the back end for the library, which
// picks the books there. Returns the end of its part.
export function hostWhenNamed<S extends Pacer>(label: string, settled: Promise<unknown>, duties: HostDuties<S>): () => void {
  const host = new BackgroundHost(label, duties, () => emit(kTrayImportEvent));
  let named = false;
  let ready = false;
  void settled.then(() => {
    ready = true;
    if (named) host.take();
  });
  const unlisten = listen(kBackgroundHostEvent, (payload) => {
    named = (payload as { label?: unknown } | null)?.label === label;
    if (!named) host.release();
    else if (ready) host.take();
  });
  return () => {
    unlisten();
    named = false;
    host.release();
  };
}
