// The bar over the top of the page that makes an offer: its line and its
// answers, the first of them the one offered. The offers of the reader
// (another device's place, a book's scripts, a text book converted again)
// are each one of these.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef } from 'preact/hooks';

export interface OfferAnswer {
  id: string;
  label: string;
  onClick: () => void;
  disabled?: boolean;
}

// `takesFocus`: the first answer has the focus as the bar shows, so that
// Enter gives it (and the bar is announced with its line); the page-turn
// keys still turn pages. The last answer puts the offer away: Escape, with
// the focus in the bar, gives it, and goes no further.
export function OfferBar({ id, kind, label, answers, takesFocus = false, children }: { id: string; kind?: string; label: string; answers: OfferAnswer[]; takesFocus?: boolean; children: ComponentChildren }) {
  const first = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (takesFocus) first.current?.focus();
  }, []);
  const onKeyDown = (event: KeyboardEvent) => {
    const away = answers[answers.length - 1];
    if (event.key !== 'Escape' || !away || away.disabled) return;
    event.preventDefault();
    event.stopPropagation();
    away.onClick();
  };
  return (
    <div class={kind ? `reader-device-offer ${kind}` : 'reader-device-offer'} role="dialog" aria-label={label} aria-describedby={`${id}-text`} id={id} onKeyDown={onKeyDown}>
      <div class="reader-device-offer-text" id={`${id}-text`}>
        {children}
      </div>
      {answers.map((answer, i) => (
        <button key={answer.id} type="button" class={i === 0 ? 'button primary' : 'button'} id={answer.id} ref={i === 0 ? first : undefined} disabled={answer.disabled} onClick={answer.onClick}>
          {answer.label}
        </button>
      ))}
    </div>
  );
}
