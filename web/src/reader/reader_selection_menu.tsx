// The menu over a selection or a highlight: the colours that highlight the
// selection or recolour the highlight, its deletion, and the actions on the
// selection (a note, an explanation, a question, a translation, and the
// ones the back end offers: copy, search, share...).
import { useState } from 'preact/hooks';
import { invoke } from '../ipc';
import type { Anchor, ToSurface } from '../surface/protocol';
import type { AiBook, ReaderAsk, ReaderConcept } from './reader_ai';
import type { ReaderAnnotations } from './reader_annotations';
import type { BookMarks, Highlight } from './reader_marks';
import type { ReaderNoteEditing } from './reader_note_editing';
import type { PaletteColour } from './reader_panels';
import { MarkMenu } from './reader_side_panel';
import type { SurfaceHandlers } from './surface_dispatch';
import { kPressActs, kSelectionActs } from './user_acts';
import { availableActions, runSelectionAction } from './selection_actions';

export type Menu = { kind: 'selection'; cfi: string; text: string; anchor: Anchor } | { kind: 'highlight'; highlight: Highlight; anchor: Anchor };
// The selection menu's actions that the reader page carries out itself.
const kOwnMenuActions = ['note', 'concept', 'ask', 'translate'];

// What the menu's actions reach, as at the render that shows it.
export interface MenuReader {
  // The open book, null while none is.
  book(): AiBook | null;
  // The chapter shown.
  chapter: string | null;
  send(message: ToSurface): void;
  annotations: Pick<ReaderAnnotations, 'marks' | 'reloadHighlights' | 'removeHighlight'>;
  noteEditing: Pick<ReaderNoteEditing, 'open'>;
  concept: Pick<ReaderConcept, 'explain'>;
  translation: { translateSelection(anchor: Anchor, text: string): Promise<void> };
  ask: Pick<ReaderAsk, 'conversation'>;
  // The Ask panel is shown.
  showAsk(): void;
  notice(text: string): void;
}

export interface ReaderSelectionMenu {
  menu: Menu | null;
  // The actions offered over a selection.
  actions: string[];
  show(menu: Menu): void;
  close(): void;
  // The surface's selection went: a menu over it goes with it.
  selectionCleared(): void;
  // The actions the selection menu offers in the book `marks` opened, read
  // as it opens; `ai` tells whether AI is on.
  offerFor(marks: BookMarks, ai: (on: boolean) => void): void;
  colourChosen(colour: PaletteColour): Promise<void>;
  removeHighlight(highlight: Highlight): Promise<void>;
  act(action: string): void;
}

export function useReaderSelectionMenu(reader: MenuReader): ReaderSelectionMenu {
  const [actions, setActions] = useState<string[]>([]);
  const [menu, setMenu] = useState<Menu | null>(null);
  const { annotations, send } = reader;
  const { marks } = annotations;
  return {
    menu,
    actions,
    show: setMenu,
    close: () => setMenu(null),
    selectionCleared: () => setMenu((current) => (current?.kind === 'selection' ? null : current)),
    offerFor: (m, ai) => {
      void m
        .menuPlan()
        .then((plan) => {
          if (m !== marks.current) return;
          setActions(availableActions(plan.ai ? [...plan.actions, 'translate'] : plan.actions, kOwnMenuActions));
          ai(plan.ai);
        })
        .catch(() => setActions(availableActions(['copy', 'note'], kOwnMenuActions)));
    },
    colourChosen: async (colour) => {
      const m = marks.current;
      const current = menu;
      if (!m || !current) return;
      setMenu(null);
      try {
        if (current.kind === 'selection') {
          send({ type: 'clear-selection' });
          await m.addHighlight(current.cfi, current.text, colour.color, reader.chapter);
        } else await m.recolour(current.highlight, colour.color);
      } catch (error) {
        console.warn(`highlight: ${(error as Error).message}`);
      }
      await annotations.reloadHighlights(m);
    },
    removeHighlight: async (h) => {
      if (!marks.current) return;
      setMenu(null);
      await annotations.removeHighlight(h);
    },
    act: (action) => {
      const current = menu;
      const book = reader.book();
      if (action === 'note' && current) {
        setMenu(null);
        void reader.noteEditing.open(current.kind === 'highlight' ? { highlight: current.highlight } : { cfi: current.cfi, text: current.text });
        return;
      }
      if (current?.kind !== 'selection' || !book) return;
      const chapter = reader.chapter;
      if (action === 'concept') reader.concept.explain(current.anchor, current.text, book, chapter);
      else if (action === 'translate') void reader.translation.translateSelection(current.anchor, current.text);
      else if (action === 'ask') {
        const conversation = reader.ask.conversation();
        if (conversation) {
          reader.showAsk();
          void conversation.attachPassage({ text: current.text, cfi: current.cfi, chapter });
        }
      } else {
        const selection = { bookUuid: book.uuid, cfi: current.cfi, text: current.text, chapter, anchor: current.anchor };
        const writeText = async (text: string) => {
          await navigator.clipboard?.writeText(text);
        };
        void runSelectionAction(action, selection, { call: (cmd, args) => invoke(cmd, args), writeText }).then((failure) => {
          if (failure) reader.notice(failure);
        });
      }
      setMenu(null);
      send({ type: 'clear-selection' });
    },
  };
}

export function ReaderMarkMenu({ menu, palette }: { menu: ReaderSelectionMenu; palette: PaletteColour[] }) {
  const shown = menu.menu;
  if (!shown) return null;
  return (
    <MarkMenu
      anchor={shown.anchor}
      palette={palette}
      current={shown.kind === 'highlight' ? shown.highlight.color : null}
      actions={shown.kind === 'selection' ? menu.actions : ['note']}
      onColour={(c) => void menu.colourChosen(c)}
      onAction={menu.act}
      onDelete={shown.kind === 'highlight' ? () => void menu.removeHighlight(shown.highlight) : null}
    />
  );
}

// The surface's messages of the menu: a selection made or cleared, and a
// highlight of `highlights` pressed (each of which a book's script could
// make up).
export function selectionHandlers(menu: Pick<ReaderSelectionMenu, 'show' | 'selectionCleared'>, highlights: Highlight[]): SurfaceHandlers {
  return {
    selection: (message, at) => at.reported(kSelectionActs, () => menu.show({ kind: 'selection', cfi: message.cfi, text: message.text, anchor: message.anchor })),
    'selection-cleared': () => menu.selectionCleared(),
    'annotation-clicked': (message, at) => {
      const highlight = highlights.find((h) => h.cfi_range === message.cfi);
      if (highlight) at.reported(kPressActs, () => menu.show({ kind: 'highlight', highlight, anchor: message.anchor }));
    },
  };
}
