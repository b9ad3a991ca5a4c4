// Dictionaries of the conversions whose source is Traditional Chinese (the
// OpenCC standard, its Taiwan and Hong Kong forms, or Japanese Shinjitai),
// loaded lazily as one chunk.
import type { FromTraditionalName } from './chains';
import HKPhrasesRev from 'opencc-js/dict/HKPhrasesRev';
import HKVariantsRev from 'opencc-js/dict/HKVariantsRev';
import HKVariantsRevPhrases from 'opencc-js/dict/HKVariantsRevPhrases';
import JPShinjitaiCharacters from 'opencc-js/dict/JPShinjitaiCharacters';
import JPShinjitaiCharactersRev from 'opencc-js/dict/JPShinjitaiCharactersRev';
import JPShinjitaiPhrases from 'opencc-js/dict/JPShinjitaiPhrases';
import TSCharacters from 'opencc-js/dict/TSCharacters';
import TSPhrases from 'opencc-js/dict/TSPhrases';
import TWPhrasesRev from 'opencc-js/dict/TWPhrasesRev';
import TWVariantsRev from 'opencc-js/dict/TWVariantsRev';
import TWVariantsRevPhrases from 'opencc-js/dict/TWVariantsRevPhrases';

export const dictionaries: Record<FromTraditionalName, string> = {
  HKPhrasesRev,
  HKVariantsRev,
  HKVariantsRevPhrases,
  JPShinjitaiCharacters,
  JPShinjitaiCharactersRev,
  JPShinjitaiPhrases,
  TSCharacters,
  TSPhrases,
  TWPhrasesRev,
  TWVariantsRev,
  TWVariantsRevPhrases,
};
