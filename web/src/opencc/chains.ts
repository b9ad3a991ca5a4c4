// Which OpenCC dictionaries each conversion runs, and where each dictionary
// lives. A conversion first folds CJK compatibility ideographs into their
// unified forms, then (for the two-step conversions) cuts the text into
// segments by longest match against its segmentation dictionaries, and then
// runs its steps in order over every segment. Each step is a dictionary group:
// one longest-match pass in which an earlier dictionary of the group wins over
// a later one for the same source text.

export const locales = ['cn', 'hk', 'hkp', 'tw', 'twp', 'jp', 't'] as const;
export type Locale = (typeof locales)[number];

export const configs = [
  's2t',
  't2s',
  's2tw',
  's2twp',
  'tw2s',
  'tw2sp',
  's2hk',
  's2hkp',
  'hk2s',
  'hk2sp',
  'hk2t',
  't2hk',
  't2tw',
  'tw2t',
  'jp2t',
  't2jp',
] as const;
export type Config = (typeof configs)[number];

// Small dictionaries kept in the converter's own chunk: the normalisation that
// every conversion runs first, and the variant tables that t2tw and t2hk need
// on their own.
export const coreDictionaryNames = [
  'CJK_Compatibility_Ideographs',
  'HKVariants',
  'HKVariantsPhrases',
  'TWVariants',
  'TWVariantsPhrases',
] as const;

export const fromSimplifiedNames = [
  'HKPhrases',
  'STCharacters',
  'STPhrases',
  'STPhrases_GeneratedFromRegionalPhrases',
  'TWPhrases',
] as const;

export const fromTraditionalNames = [
  'HKPhrasesRev',
  'HKVariantsRev',
  'HKVariantsRevPhrases',
  'JPShinjitaiCharacters',
  'JPShinjitaiCharactersRev',
  'JPShinjitaiPhrases',
  'TSCharacters',
  'TSPhrases',
  'TWPhrasesRev',
  'TWVariantsRev',
  'TWVariantsRevPhrases',
] as const;

export type CoreDictionaryName = (typeof coreDictionaryNames)[number];
export type FromSimplifiedName = (typeof fromSimplifiedNames)[number];
export type FromTraditionalName = (typeof fromTraditionalNames)[number];
export type DictionaryName = CoreDictionaryName | FromSimplifiedName | FromTraditionalName;
export type DictionaryGroup = readonly DictionaryName[];

export interface Chain {
  normalization: DictionaryGroup;
  segmentation: DictionaryGroup | null;
  steps: readonly DictionaryGroup[];
}

const normalization: DictionaryGroup = ['CJK_Compatibility_Ideographs'];
const st: DictionaryGroup = ['STPhrases', 'STPhrases_GeneratedFromRegionalPhrases', 'STCharacters'];
const stSegmentation: DictionaryGroup = ['STPhrases', 'STPhrases_GeneratedFromRegionalPhrases'];
const ts: DictionaryGroup = ['TSPhrases', 'TSCharacters'];
const twVariants: DictionaryGroup = ['TWVariantsPhrases', 'TWVariants'];
const twVariantsRev: DictionaryGroup = ['TWVariantsRevPhrases', 'TWVariantsRev'];
const hkVariants: DictionaryGroup = ['HKVariantsPhrases', 'HKVariants'];
const hkVariantsRev: DictionaryGroup = ['HKVariantsRevPhrases', 'HKVariantsRev'];

function chain(steps: readonly DictionaryGroup[], segmentation: DictionaryGroup | null = null): Chain {
  return { normalization, segmentation, steps };
}

export const chains: Readonly<Record<Config, Chain>> = {
  s2t: chain([st]),
  t2s: chain([ts]),
  s2tw: chain([st, twVariants], stSegmentation),
  s2twp: chain([st, ['TWPhrases', ...twVariants]], stSegmentation),
  tw2s: chain([twVariantsRev, ts], ['TSPhrases']),
  tw2sp: chain([['TWPhrasesRev', ...twVariantsRev], ts], ['TSPhrases']),
  s2hk: chain([st, hkVariants], stSegmentation),
  s2hkp: chain([st, ['HKPhrases', ...hkVariants]], stSegmentation),
  hk2s: chain([hkVariantsRev, ts], ['TSPhrases']),
  hk2sp: chain([['HKPhrasesRev', ...hkVariantsRev], ts], ['TSPhrases']),
  hk2t: chain([hkVariantsRev]),
  t2hk: chain([hkVariants]),
  t2tw: chain([twVariants]),
  tw2t: chain([twVariantsRev]),
  jp2t: chain([['JPShinjitaiPhrases', 'JPShinjitaiCharacters']]),
  t2jp: chain([['JPShinjitaiCharactersRev']]),
};

// The conversion between two locales, where OpenCC defines one.
export function configForLocales(from: Locale, to: Locale): Config | null {
  let name: string;
  if (from === 'cn') name = `s2${to}`;
  else if (to === 'cn') name = from === 'hkp' ? 'hk2sp' : from === 'twp' ? 'tw2sp' : `${from}2s`;
  else name = `${from}2${to}`;
  return isConfig(name) ? name : null;
}

export function isConfig(name: string): name is Config {
  return (configs as readonly string[]).includes(name);
}
