// The reader page's AI features over the open book: the explanation of a
// selection streaming into its popover, and the Ask panel's conversations,
// made when the panel is first shown.
import { useRef, useState } from 'preact/hooks';
import { invoke, kAiActionStreamEvent, listen } from '../ipc';
import type { Anchor, Relocation } from '../surface/protocol';
import { AskConversation, kEmptyAsk, type AskState } from './ask_conversation';
import { ConceptPopover } from './concept_popover';
import { ConceptStream, type ConceptStreamEvent, type ConceptView } from './concept_stream';

// The open book as the AI features name it.
export interface AiBook {
  uuid: string;
  title: string;
  author: string | null;
}

export interface ReaderConcept {
  shown: { anchor: Anchor; view: ConceptView } | null;
  explain(anchor: Anchor, text: string, book: AiBook, chapter: string | null): void;
  stop(): void;
  close(): void;
}

export function useReaderConcept(): ReaderConcept {
  const [shown, setShown] = useState<{ anchor: Anchor; view: ConceptView } | null>(null);
  const stream = useRef<ConceptStream | null>(null);
  return {
    shown,
    explain: (anchor, text, book, chapter) => {
      stream.current?.close();
      const next = new ConceptStream(
        (cmd, args) => invoke(cmd, args),
        (handler) => listen(kAiActionStreamEvent, (p) => handler(p as ConceptStreamEvent)),
        (view) => setShown({ anchor, view }),
      );
      stream.current = next;
      void next.start({
        text,
        book_title: book.title,
        book_uuid: book.uuid,
        book_author: book.author,
        chapter_label: chapter,
        context_text: null,
        locale: navigator.language || null,
      });
    },
    stop: () => void stream.current?.stop(),
    close: () => {
      stream.current?.close();
      stream.current = null;
      setShown(null);
    },
  };
}

// The popover of the explanation being streamed.
export function ReaderConceptPopover({ concept }: { concept: ReaderConcept }) {
  const shown = concept.shown;
  if (!shown) return null;
  return <ConceptPopover anchor={shown.anchor} view={shown.view} onStop={concept.stop} onClose={concept.close} />;
}

export interface ReaderAsk {
  state: AskState;
  // The open book's conversations, made when first asked for.
  conversation(): AskConversation | null;
  // Made already, if it was.
  current(): AskConversation | null;
  // A new book opens: its conversations are made afresh.
  reset(): void;
}

// `book`: the open book; `place`: where the reader is in it.
export function useReaderAsk(book: () => AiBook | null, place: { readonly current: Relocation | null }): ReaderAsk {
  const ask = useRef<AskConversation | null>(null);
  const [state, setState] = useState<AskState>(kEmptyAsk);
  return {
    state,
    conversation: () => {
      const open = book();
      if (!open) return null;
      if (ask.current) return ask.current;
      const conversation = new AskConversation(
        open,
        () => {
          const at = place.current;
          return { chapter: at?.chapter ?? null, cfi: at?.cfi ?? null, text: at?.pageText ?? at?.snippet ?? null };
        },
        (cmd, args) => invoke(cmd, args),
        (handler) => listen(kAiActionStreamEvent, handler),
        (next) => {
          if (ask.current === conversation) setState(next);
        },
        navigator.language || null,
      );
      ask.current = conversation;
      setState(conversation.current);
      void conversation.start();
      return conversation;
    },
    current: () => ask.current,
    reset: () => {
      ask.current?.close();
      ask.current = null;
      setState(kEmptyAsk);
    },
  };
}
