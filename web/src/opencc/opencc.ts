// Simplified/Traditional Chinese conversion by the OpenCC dictionaries.
//
// A converter for one configuration (s2t, s2twp, tw2s, ...) is built on first
// use: its dictionaries come in one of two lazily loaded chunks (conversions
// from Simplified, conversions from Traditional), each dictionary group becomes
// one trie, and tries and converters are kept for the rest of the session.
import { Trie } from 'opencc-js/core';
import CJK_Compatibility_Ideographs from 'opencc-js/dict/CJK_Compatibility_Ideographs';
import HKVariants from 'opencc-js/dict/HKVariants';
import HKVariantsPhrases from 'opencc-js/dict/HKVariantsPhrases';
import TWVariants from 'opencc-js/dict/TWVariants';
import TWVariantsPhrases from 'opencc-js/dict/TWVariantsPhrases';
import {
  chains,
  configs,
  fromSimplifiedNames,
  fromTraditionalNames,
  isConfig,
  type Config,
  type CoreDictionaryName,
  type DictionaryGroup,
  type DictionaryName,
} from './chains';

export { configForLocales, configs, locales, type Config, type Locale } from './chains';

export type Converter = (text: string) => string;

export class UnknownConfigError extends Error {
  constructor(readonly config: string) {
    super(`Unknown Chinese conversion "${config}"; expected one of: ${configs.join(', ')}`);
    this.name = 'UnknownConfigError';
  }
}

const coreDictionaries: Record<CoreDictionaryName, string> = {
  CJK_Compatibility_Ideographs,
  HKVariants,
  HKVariantsPhrases,
  TWVariants,
  TWVariantsPhrases,
};

type Chunk = 'fromSimplified' | 'fromTraditional';

const chunkOf = new Map<DictionaryName, Chunk>([
  ...fromSimplifiedNames.map((n) => [n, 'fromSimplified'] as const),
  ...fromTraditionalNames.map((n) => [n, 'fromTraditional'] as const),
]);

const chunkLoaders: Record<Chunk, () => Promise<Record<string, string>>> = {
  fromSimplified: () => import('./dicts-from-simplified').then((m) => m.dictionaries),
  fromTraditional: () => import('./dicts-from-traditional').then((m) => m.dictionaries),
};

const loadedChunks = new Map<Chunk, Promise<Record<string, string>>>();
const tries = new Map<string, Trie>();
const converters = new Map<Config, Promise<Converter>>();

function loadChunk(chunk: Chunk): Promise<Record<string, string>> {
  let pending = loadedChunks.get(chunk);
  if (!pending) {
    pending = chunkLoaders[chunk]();
    // A failed load (say, the chunk could not be fetched) is not remembered,
    // so that the next conversion tries again.
    pending.catch(() => loadedChunks.delete(chunk));
    loadedChunks.set(chunk, pending);
  }
  return pending;
}

function trieOf(group: DictionaryGroup, dictionaries: Map<DictionaryName, string>): Trie {
  const key = group.join('+');
  let trie = tries.get(key);
  if (!trie) {
    trie = new Trie();
    trie.loadDictGroup(group.map((name) => dictionaries.get(name)!));
    tries.set(key, trie);
  }
  return trie;
}

async function build(config: Config): Promise<Converter> {
  const chain = chains[config];
  const groups = [chain.normalization, ...(chain.segmentation ? [chain.segmentation] : []), ...chain.steps];
  const names = new Set(groups.flat());
  const needed = new Set([...names].flatMap((n) => chunkOf.get(n) ?? []));
  const dictionaries = new Map<DictionaryName, string>(Object.entries(coreDictionaries) as [DictionaryName, string][]);
  for (const chunk of await Promise.all([...needed].map(loadChunk))) {
    for (const [name, pairs] of Object.entries(chunk)) dictionaries.set(name as DictionaryName, pairs);
  }

  const normalize = trieOf(chain.normalization, dictionaries);
  const segmenter = chain.segmentation ? trieOf(chain.segmentation, dictionaries) : null;
  const steps = chain.steps.map((group) => trieOf(group, dictionaries));
  return (text: string) => {
    if (text === '') return '';
    const normalized = normalize.convert(text);
    // Segment boundaries hold through every step: a later step never matches
    // across the end of a segment that an earlier one produced.
    let segments = segmenter ? segmenter.segment(normalized) : [normalized];
    for (const step of steps) segments = segments.map((segment) => step.convert(segment));
    return segments.join('');
  };
}

// The converter for one configuration, loading its dictionaries on first use.
// An unknown configuration name is refused with an UnknownConfigError.
export function createConverter(config: string): Promise<Converter> {
  if (!isConfig(config)) return Promise.reject(new UnknownConfigError(config));
  let pending = converters.get(config);
  if (!pending) {
    pending = build(config);
    pending.catch(() => converters.delete(config));
    converters.set(config, pending);
  }
  return pending;
}

export async function convert(text: string, config: string): Promise<string> {
  const converter = await createConverter(config);
  return converter(text);
}
