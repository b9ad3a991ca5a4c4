// The Library's entry to the dialog of an AI organisation, in its title bar:
// drawn with the library, where the dialog itself is loaded when it opens.
import { t } from '../i18n';
import type { OrganiseController } from './organise_controller';

export function OrganiseButton({ o }: { o: OrganiseController }) {
  return (
    <button type="button" class="button" id="library-organise-btn" onClick={() => o.open()}>
      {t('library.organize.action')}
    </button>
  );
}
