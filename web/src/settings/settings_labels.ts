// The interface text key of each choice the Settings view offers.
import type { MessageKey } from '../i18n';
import { libraryViewSort, type SortField } from './settings_model';

// "settings.<group>.<value>"; the empty value (follow the system) is "system".
export function labelKey(group: string, value: string): MessageKey {
  return `settings.${group}.${value || 'system'}` as MessageKey;
}

// The library view's own sort labels serve here too.
export function sortLabelKey(field: SortField): MessageKey {
  return `library.sort.${libraryViewSort({ field, order: 'ascending' }).field}` as MessageKey;
}
