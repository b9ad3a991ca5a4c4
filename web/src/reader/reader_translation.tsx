// Translation in the reader page: the section translation, on while a
// target language is set and following the reader from section to section,
// the whole book's translation job, and a selection's translation in a
// popover under it. The page hands in the way to the surface, the open book
// and the section shown.
import { useEffect, useRef, useState } from 'preact/hooks';
import { language, t } from '../i18n';
import { userErrorText } from '../i18n/user_errors';
import { invoke, kReaderTranslationProgressEvent, listen } from '../ipc';
import type { Anchor, ToSurface } from '../surface/protocol';
import type { TranslationRequestItem } from '../surface/renderer/text/text_blocks';
import { kIdleTranslation, SectionTranslation, translationSetOf, type SectionTranslationView } from './section_translation';
import type { SurfaceHandlers } from './surface_dispatch';
import { failureReason, kTranslateTargetKey, storedTranslateTarget, TranslateMenu, TranslatePopover, TranslationStatus, type BlockTranslationView } from './translation_controls';

type BlockList = { sectionIndex: number | null; href: string | null; items: TranslationRequestItem[] };

// The open book as translation needs it.
export interface TranslatedBook {
  uuid: string;
  // The book's file the stored translations were made from.
  sourceRevision: string;
  title: string | null;
  author: string | null;
}

export interface ReaderTranslation {
  target: string;
  on: boolean;
  menuOpen: boolean;
  setMenuOpen(open: boolean): void;
  view: SectionTranslationView;
  translateSelection(anchor: Anchor, text: string): Promise<void>;
  // The surface's list of the section's blocks, asked for by `id`.
  blocksListed(id: number, list: BlockList): void;
  // A new book opens: nothing is translated.
  reset(): void;
}

// `book`: the open book, when it is known; `sectionIndex`: the section
// shown; `ready`: a book is shown.
export function useReaderTranslation(send: (message: ToSurface) => void, book: () => TranslatedBook | null, sectionIndex: number | null, ready: boolean): ReaderTranslation & { state: TranslationState } {
  const [target, setTarget] = useState<string>(() => storedTranslateTarget(() => localStorage, language()));
  const [on, setOn] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const [view, setView] = useState<SectionTranslationView>(kIdleTranslation);
  const [bookJob, setBookJob] = useState<BookJob>({ state: 'idle', error: null });
  const [block, setBlock] = useState<BlockTranslation | null>(null);
  const blockSeq = useRef(0);
  const section = useRef<SectionTranslation | null>(null);
  const blockLists = useRef(new Map<number, (list: BlockList) => void>());
  const nextBlockList = useRef(1);

  // The selection's translation, in a popover under it.
  const translateSelection = async (anchor: Anchor, text: string) => {
    const seq = ++blockSeq.current;
    setBlock({ anchor, text, view: { phase: 'loading', text: '', error: null } });
    try {
      const reply = await invoke('translate_reader_block_command', { request: { source_text: text, target_locale: target } });
      if (seq === blockSeq.current) setBlock({ anchor, text, view: { phase: 'done', text: reply.translated_text, error: null } });
    } catch (err) {
      if (seq === blockSeq.current) setBlock({ anchor, text, view: { phase: 'failed', text: '', error: userErrorText(err) } });
    }
  };
  const translator = (): SectionTranslation => {
    section.current ??= new SectionTranslation(
      (cmd, args) => invoke(cmd as 'translate_reader_section_command', args),
      (handler) => listen(kReaderTranslationProgressEvent, handler),
      setView,
    );
    return section.current;
  };
  // The blocks of the section shown, from the surface.
  const listBlocks = () =>
    new Promise<BlockList>((resolve) => {
      const id = nextBlockList.current++;
      blockLists.current.set(id, resolve);
      send({ type: 'list-text-blocks', id });
    });
  const translateSection = async (locale: string) => {
    const open = book();
    if (!open) return;
    const listed = await listBlocks();
    if (listed.sectionIndex === null) return;
    await translator().translate({
      bookUuid: open.uuid,
      sourceRevision: open.sourceRevision,
      targetLocale: locale,
      sectionIndex: listed.sectionIndex,
      href: listed.href,
      title: open.title,
      author: open.author,
      items: listed.items,
    });
  };
  const chooseTarget = (locale: string) => {
    setTarget(locale);
    try {
      localStorage.setItem(kTranslateTargetKey, locale);
    } catch {
      // Remembered for this window only.
    }
    if (on) void translateSection(locale);
  };
  const translateBook = async () => {
    const open = book();
    if (!open) return;
    setBookJob({ state: 'asking', error: null });
    try {
      await invoke('ensure_reader_translation_job_command', {
        request: { book_uuid: open.uuid, source_revision: open.sourceRevision, target_locale: target, priority: 1, requested_scope_json: '{"scope":"book"}' },
      });
      setBookJob({ state: 'queued', error: null });
      if (!on) setOn(true);
    } catch (err) {
      setBookJob({ state: 'failed', error: userErrorText(err) });
    }
  };

  // The translation follows the reader into each section.
  useEffect(() => {
    if (on && ready && sectionIndex !== null) void translateSection(target);
  }, [on, sectionIndex, ready]);

  // What the section translation shows goes to the pages.
  useEffect(() => {
    if (!ready) return;
    send({ type: 'translation-blocks', set: translationSetOf(view, {
        pending: t('reader.translate.pending'),
        failed: t('reader.translate.failed_block'),
        failedWhy: (error) => t('reader.translate.failed_block_why', { why: failureReason(error) }),
      }) });
  }, [view]);

  return {
    target,
    on,
    menuOpen,
    setMenuOpen,
    view,
    translateSelection,
    blocksListed: (id, list) => {
      const waiter = blockLists.current.get(id);
      blockLists.current.delete(id);
      waiter?.(list);
    },
    reset: () => {
      section.current?.close();
      setOn(false);
      setMenuOpen(false);
      setBookJob({ state: 'idle', error: null });
      setBlock(null);
    },
    state: {
      bookJob,
      block,
      retrySection: () => void section.current?.retry(),
      chooseTarget,
      translateSection,
      translateBook,
      turnOn: () => setOn(true),
      toOriginal: () => {
        setMenuOpen(false);
        setOn(false);
        section.current?.close();
      },
      closeBlock: () => {
        blockSeq.current++;
        setBlock(null);
      },
    },
  };
}

type BookJob = { state: 'idle' | 'asking' | 'queued' | 'failed'; error: string | null };
type BlockTranslation = { anchor: Anchor; text: string; view: BlockTranslationView };

// What the translation's controls show and do.
interface TranslationState {
  bookJob: BookJob;
  block: BlockTranslation | null;
  retrySection(): void;
  chooseTarget(locale: string): void;
  translateSection(locale: string): Promise<void>;
  translateBook(): Promise<void>;
  turnOn(): void;
  toOriginal(): void;
  closeBlock(): void;
}

type Translation = ReturnType<typeof useReaderTranslation>;

// The top bar's translation status and its button.
export function TranslationButton({ translation }: { translation: Translation }) {
  const { view, on, menuOpen } = translation;
  return (
    <>
      <TranslationStatus view={view} failed={view.blocks.filter((b) => b.status === 'failed').length} onRetry={translation.state.retrySection} />
      <button
        type="button"
        class={`button${on ? ' primary' : ''}`}
        id="reader-translate-button"
        aria-pressed={on}
        aria-expanded={menuOpen}
        onClick={() => translation.setMenuOpen(!menuOpen)}
      >
        {t('reader.translate.button')}
      </button>
    </>
  );
}

// The menu under the translation button.
export function ReaderTranslateMenu({ translation }: { translation: Translation }) {
  const { target, on, state } = translation;
  return (
    <TranslateMenu
      target={target}
      active={on}
      bookJob={state.bookJob}
      onTarget={state.chooseTarget}
      onSection={() => {
        translation.setMenuOpen(false);
        // Turning translation on translates the section shown.
        if (on) void state.translateSection(target);
        else state.turnOn();
      }}
      onBook={() => void state.translateBook()}
      onOriginal={state.toOriginal}
      onClose={() => translation.setMenuOpen(false)}
    />
  );
}

// The selection's translation, in a popover under it.
export function SelectionTranslation({ translation }: { translation: Translation }) {
  const block = translation.state.block;
  if (!block) return null;
  return <TranslatePopover anchor={block.anchor} view={block.view} onRetry={() => void translation.translateSelection(block.anchor, block.text)} onClose={translation.state.closeBlock} />;
}

// The surface's message of the translation: the text blocks of a section it
// listed.
export function translationHandlers(translation: Pick<ReaderTranslation, 'blocksListed'>): SurfaceHandlers {
  return {
    'text-blocks': (message) => translation.blocksListed(message.id, { sectionIndex: message.sectionIndex, href: message.href, items: message.items }),
  };
}
