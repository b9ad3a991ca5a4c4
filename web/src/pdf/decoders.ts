// The image decoders of the PDF runtime: for each, whether its WebAssembly
// module compiles here, else whether its plain-script fallback loads.

import { errorMessage } from './retry_once';

export type DecoderPath = 'wasm' | 'fallback' | 'unavailable';

export interface DecoderSpec {
  name: string;
  wasm: string;
  fallback: string | null;
  required: boolean;
}

export const PDF_DECODERS: readonly DecoderSpec[] = [
  { name: 'jbig2-ccitt', wasm: 'jbig2.wasm', fallback: 'jbig2_nowasm_fallback.js', required: true },
  { name: 'openjpeg', wasm: 'openjpeg.wasm', fallback: 'openjpeg_nowasm_fallback.js', required: true },
  { name: 'qcms', wasm: 'qcms_bg.wasm', fallback: null, required: false },
];

export interface DecoderOutcome {
  name: string;
  path: DecoderPath;
  wasmError?: string;
  fallbackError?: string;
}

// The page's WebAssembly, fetch and dynamic import, replaceable in tests.
export interface DecoderEnv {
  fetch: (url: string) => Promise<Response>;
  webAssembly: Pick<typeof WebAssembly, 'compile'> & Partial<Pick<typeof WebAssembly, 'compileStreaming'>> | undefined;
  importModule: (url: string) => Promise<{ default?: unknown }>;
}

export const DECODERS_UNAVAILABLE = 'PDF image decoder runtime is unavailable';

async function fetchOk(env: DecoderEnv, url: string): Promise<Response> {
  const response = await env.fetch(url);
  if (!response.ok) throw new Error(`HTTP ${response.status} for ${url}`);
  return response;
}

async function compileWasm(env: DecoderEnv, url: string): Promise<void> {
  const wasm = env.webAssembly;
  if (!wasm || typeof wasm.compile !== 'function') throw new Error('WebAssembly is unavailable');
  if (typeof wasm.compileStreaming === 'function') {
    try {
      await wasm.compileStreaming(fetchOk(env, url));
      return;
    } catch {
      // Streaming compilation needs the "application/wasm" type; the raw
      // bytes compile whatever the server calls them.
    }
  }
  const bytes = await (await fetchOk(env, url)).arrayBuffer();
  await wasm.compile(bytes);
}

async function loadFallback(env: DecoderEnv, url: string): Promise<void> {
  const module = await env.importModule(url);
  if (typeof module?.default !== 'function') throw new Error('decoder fallback has no default factory');
}

async function prepareDecoder(env: DecoderEnv, base: string, spec: DecoderSpec): Promise<DecoderOutcome> {
  let wasmError: string;
  try {
    await compileWasm(env, new URL(spec.wasm, base).href);
    return { name: spec.name, path: 'wasm' };
  } catch (error) {
    wasmError = errorMessage(error);
  }
  if (!spec.fallback) return { name: spec.name, path: 'unavailable', wasmError, fallbackError: 'none' };
  try {
    await loadFallback(env, new URL(spec.fallback, base).href);
    return { name: spec.name, path: 'fallback', wasmError };
  } catch (error) {
    return { name: spec.name, path: 'unavailable', wasmError, fallbackError: errorMessage(error) };
  }
}

// All decoders at once, each on its own; fails when a required decoder has
// neither its WebAssembly module nor its fallback, naming each such one.
export async function prepareDecoders(env: DecoderEnv, wasmBase: string): Promise<DecoderOutcome[]> {
  const outcomes = await Promise.all(PDF_DECODERS.map((spec) => prepareDecoder(env, wasmBase, spec)));
  const missing = outcomes.filter((o, i) => o.path === 'unavailable' && PDF_DECODERS[i].required);
  if (missing.length > 0) {
    const lines = missing.map((o) => `${o.name}: wasm=${o.wasmError}; fallback=${o.fallbackError}`);
    throw new Error([DECODERS_UNAVAILABLE, ...lines].join('\n'));
  }
  return outcomes;
}
