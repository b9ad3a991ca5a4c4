// The interface text key of each choice the Settings view offers.
import { kLanguageNames, kLanguages, t, type Language, type MessageKey } from '../i18n';
import { libraryViewSort, type SortField } from './settings_model';

// "settings.<group>.<value>"; the empty value (follow the system) is "system".
export function labelKey(group: string, value: string): MessageKey {
  return `settings.${group}.${value || 'system'}` as MessageKey;
}

// The library view's own sort labels serve here too.
export function sortLabelKey(field: SortField): MessageKey {
  return `library.sort.${libraryViewSort({ field, order: 'ascending' }).field}` as MessageKey;
}

// The choices of the interface language: the system's, then each language
// by its own name, in its own language (tagged so that it is shaped as such).
export function languageChoices(): Array<{ value: '' | Language; label: string }> {
  return (['', ...kLanguages] as const).map((value) => ({ value, label: value ? kLanguageNames[value] : t('settings.language.system') }));
}
