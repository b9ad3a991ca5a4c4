// A search field with a clear button of its own, named in the interface's
// language. The web engine's own clear button reaches a screen reader as
// "cancel", in English whatever the language, so the field hides it and
// draws this one where it stood: shown while the field holds text, out of
// the Tab order as the engine's was (Escape clears the field as before),
// and it leaves the focus in the field.
import type { JSX, Ref } from 'preact';
import { t } from './i18n';

type FieldProps = Omit<JSX.InputHTMLAttributes<HTMLInputElement>, 'type' | 'value' | 'onInput' | 'ref'>;

export function SearchInput({ value, onValue, inputRef, ...field }: FieldProps & { value: string; onValue: (value: string) => void; inputRef?: Ref<HTMLInputElement> }) {
  return (
    <span class="search-input">
      <input {...field} ref={inputRef} type="search" value={value} onInput={(e) => onValue((e.target as HTMLInputElement).value)} />
      {value !== '' && (
        <button
          type="button"
          class="search-input-clear"
          tabIndex={-1}
          aria-label={t('search.clear')}
          title={t('search.clear')}
          onMouseDown={(e) => e.preventDefault()}
          onClick={(e) => {
            onValue('');
            ((e.currentTarget as HTMLElement).previousElementSibling as HTMLInputElement | null)?.focus();
          }}
        />
      )}
    </span>
  );
}
