// Dictionaries of the conversions whose source is Simplified Chinese. The
// converter imports this module lazily, so the large phrase table stays in its
// own chunk until a Simplified-to-Traditional conversion is first asked for.
import type { FromSimplifiedName } from './chains';
import HKPhrases from 'opencc-js/dict/HKPhrases';
import STCharacters from 'opencc-js/dict/STCharacters';
import STPhrases from 'opencc-js/dict/STPhrases';
import STPhrases_GeneratedFromRegionalPhrases from 'opencc-js/dict/STPhrases_GeneratedFromRegionalPhrases';
import TWPhrases from 'opencc-js/dict/TWPhrases';

export const dictionaries: Record<FromSimplifiedName, string> = {
  HKPhrases,
  STCharacters,
  STPhrases,
  STPhrases_GeneratedFromRegionalPhrases,
  TWPhrases,
};
